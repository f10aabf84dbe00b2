#pragma once

// The programs' log: one file under the work directory, one time-stamped line per event.
// Nothing goes to standard output or standard error, which the callers may not read until the
// program has ended.

#include <string>
#include <string_view>

namespace zorva_cluster {

// Opens (appends to) the log file; returns false when it cannot be opened.
bool open_log(const std::string& path);
void log_line(std::string_view text);
void close_log();

}  // namespace zorva_cluster
