/*
 * Sends finished text to standard output and renders table entries for it, escaped or as they are.
 */
#include "cli/util/output.h"

#include <unistd.h>

#include <iostream>

#include "cli/util/visible.h"

namespace cli {

void print_line(std::string text) {
  // Works on the parameter's own copy, leaving the caller's string alone.
  text += '\n';
  std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
  std::cout.flush();
}

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

std::string table_entry(std::string_view text, bool visible) {
  return visible ? make_visible(text, VisibleAs::TABLE_ENTRY) : std::string(text);
}

}  // namespace cli
