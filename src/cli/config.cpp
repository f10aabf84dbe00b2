/*
 * Picks a configuration path from the environment or the settings, then reads, checks and parses
 * that file in the constructor, so a constructed Config holds a complete tree in `data`. Whatever
 * goes wrong between opening the file and parsing it comes out as one CLIException with a common
 * prefix. The accessors walk the tree anew on each call and keep no cache. A missing table or key
 * gives a default or an empty result, while a value of the wrong type throws: a std::runtime_error
 * where a table was expected, a CLIException for the typed settings below it.
 */
#include "cli/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "cli/config_text.h"
#include "cli/util/exceptions.h"
#include "utf8/check.h"

namespace cli {
namespace {

// An operating-system failure on `path` in the form "[Errno 2] No such file or directory:
// 'path'".
std::string os_error(int error, const std::string& path) {
  return "[Errno " + std::to_string(error) + "] " + std::strerror(error) + ": '" + path + "'";
}

// Returns the whole file or throws std::runtime_error; the constructor adds the prefix and turns
// it into a CLIException. Each way out after a successful open closes the descriptor by hand, so a
// new early exit has to do the same.
std::string read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(os_error(errno, path));
  struct stat st;
  // Opening a directory read-only succeeds, so it is told apart here and reported as EISDIR. If
  // fstat itself fails, the code goes on and lets read report the problem.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw std::runtime_error(os_error(EISDIR, path));
  }
  std::string content;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal arrived before any data was read; nothing is lost by asking again.
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno.
      int error = errno;
      ::close(fd);
      throw std::runtime_error(os_error(error, path));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    // Tested after every append, so an endless source is stopped too, with at most one buffer
    // (65536 bytes) held beyond the limit. A file of exactly CONFIG_MAX_BYTES is accepted.
    if (content.size() > CONFIG_MAX_BYTES) {
      ::close(fd);
      throw std::runtime_error(config_too_large());
    }
  }
  ::close(fd);
  return content;
}

// A value's text as the file holds it: a string as such, anything else in TOML notation.
std::string as_text(const toml::node& node) {
  // Taken directly because streaming a string node would add the TOML quotes.
  if (const auto* s = node.as_string()) return s->get();
  std::ostringstream out;
  // visit passes the node as its concrete type, which has a stream operator: the integer 5 becomes
  // "5", a boolean "true".
  node.visit([&](const auto& value) { out << value; });
  return out.str();
}

}  // namespace

Config::Config(const settings::Settings* settings) {
  const char* env = std::getenv("ZORVA_CLI_CONFIG");
  // A variable that is set but empty counts as unset and falls through to the settings.
  if (env != nullptr && *env != '\0') {
    path = env;
  } else if (settings != nullptr) {
    path = settings->DEFAULT_ZORVA_CLI_CONFIG;
  } else {
    throw std::runtime_error(
        "ZORVA_CLI_CONFIG is not set and no default configuration path is known");
  }
  try {
    std::string content = read_file(path);
    // Runs before the parser, so badly encoded text is reported in the words of the UTF-8 check
    // and not as a syntax error.
    if (auto error = utf8::first_error(content)) throw std::runtime_error(*error);
    try {
      // The inner handler is there to add the line and column, which what() alone would not give;
      // its runtime_error then goes through the outer handler like any other failure.
      data = parse_config_text(content, path);
    } catch (const toml::parse_error& e) {
      const auto& at = e.source().begin;
      throw std::runtime_error(std::string(e.description()) + " (line " + std::to_string(at.line) +
                               " column " + std::to_string(at.column) + ")");
    }
  } catch (const std::exception& e) {
    throw CLIException(std::string("Error loading config file as TOML: ") + e.what());
  }
}

// The returned pointer refers into `data` and holds only as long as that tree is not changed.
const toml::table* Config::table(std::string_view key) const {
  const toml::node* node = data.get(key);
  if (node == nullptr) return nullptr;
  const toml::table* t = node->as_table();
  if (t == nullptr)
    throw std::runtime_error("The '" + std::string(key) + "' field must be a table");
  return t;
}

std::optional<StoredValue> Config::credential(std::string_view table_key,
                                              std::string_view key) const {
  const toml::table* t = table(table_key);
  if (t == nullptr) return std::nullopt;
  const toml::node* node = t->get(key);
  if (node == nullptr) return std::nullopt;
  // The flag keeps `principal = 5` apart from `principal = "5"`: both have the text "5", but only
  // the second compares equal to "5".
  return StoredValue{as_text(*node), node->is_string()};
}

std::optional<StoredValue> Config::principal() const { return credential("master", "principal"); }

std::optional<StoredValue> Config::secret() const { return credential("master", "secret"); }

std::optional<std::string> Config::agent_principal() const {
  // Drops the is_text flag, so an agent principal written as the integer 5 is returned as the
  // string "5".
  if (auto value = credential("agent", "principal")) return value->text;
  return std::nullopt;
}

std::optional<std::string> Config::agent_secret() const {
  if (auto value = credential("agent", "secret")) return value->text;
  return std::nullopt;
}

bool Config::agent_ssl(bool default_value) const {
  const toml::table* agent = table("agent");
  if (agent == nullptr) return default_value;
  const toml::node* node = agent->get("ssl");
  if (node == nullptr) return default_value;
  // The default covers absence alone: `ssl = "true"` or `ssl = 1` is refused, not converted.
  if (!node->is_boolean()) throw CLIException("The 'agent->ssl' field must be True/False");
  return node->as_boolean()->get();
}

bool Config::agent_ssl_verify(bool default_value) const {
  const toml::table* agent = table("agent");
  if (agent == nullptr) return default_value;
  const toml::node* node = agent->get("ssl_verify");
  if (node == nullptr) return default_value;
  if (!node->is_boolean()) throw CLIException("The 'agent->ssl_verify' field must be True/False");
  return node->as_boolean()->get();
}

std::int64_t Config::agent_timeout(std::int64_t default_value) const {
  const toml::table* agent = table("agent");
  if (agent == nullptr) return default_value;
  const toml::node* node = agent->get("timeout");
  if (node == nullptr) return default_value;
  // A float such as 5.0 is refused as well, since its node is not an integer.
  if (!node->is_integer()) {
    throw CLIException("The 'agent->timeout' field must be a number in seconds");
  }
  return node->as_integer()->get();
}

std::vector<std::string> Config::plugins() const {
  const toml::node* node = data.get("plugins");
  if (node == nullptr) return {};
  const toml::array* list = node->as_array();
  if (list == nullptr) {
    throw CLIException("Unable to parse config file '" + path +
                       "': 'plugins' field must be a list");
  }
  std::vector<std::string> paths;
  for (const toml::node& entry : *list) {
    std::string entry_path = as_text(entry);
    std::error_code ec;
    // The text is taken before this test so that an entry of another type can be named in the
    // message: 7 gives "Plugin path not found: 7". With the error_code overload, a failing lookup
    // yields false instead of a filesystem exception and so ends in the same message.
    if (!entry.is_string() || !std::filesystem::exists(entry_path, ec)) {
      // An empty entry is shown as the file spells it: nothing at all would read as the
      // message's final period.
      throw CLIException("Plugin path not found: " + (entry_path.empty() ? "\"\"" : entry_path));
    }
    paths.push_back(std::move(entry_path));
  }
  return paths;
}

std::optional<transport::BasicAuth> Config::authentication_header() const {
  // Both halves must be present, or there is no header at all; an empty string counts as present.
  // The calls are virtual, so a subclass that overrides either accessor changes this result too.
  if (!agent_principal()) return std::nullopt;
  if (!agent_secret()) return std::nullopt;
  return transport::BasicAuth{*agent_principal(), *agent_secret()};
}

}  // namespace cli
