// Config::master: where the leading master is, from the configuration's `master` table.

#include <sstream>

#include "cli/config.h"
#include "cli/constants.h"
#include "cli/util/address.h"
#include "cli/util/exceptions.h"
#include "cli/util/zookeeper.h"
#include "json/writer.h"

namespace cli {

namespace {

// A configuration value as messages show it: a text as it is, other values in their usual
// written form.
std::string value_text(const toml::node& node) {
  // Booleans and floats are why this differs from plain TOML output: true is shown as "True", and
  // 5050.0 keeps its fraction as "5050.0".
  if (auto s = node.as_string()) return s->get();
  if (auto i = node.as_integer()) return std::to_string(i->get());
  if (auto b = node.as_boolean()) return b->get() ? "True" : "False";
  if (auto f = node.as_floating_point()) {
    std::string out;
    json::append_double(out, f->get());
    return out;
  }
  // Arrays, tables, dates and times get here and are shown in TOML notation.
  std::ostringstream out;
  node.visit([&](const auto& value) { out << value; });
  return out.str();
}

// Names a TOML type by its Python counterpart for use in messages. Strings fall to the default,
// though sanitize handles them before asking for a name.
std::string_view type_name(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::integer:
      return "int";
    case toml::node_type::floating_point:
      return "float";
    case toml::node_type::boolean:
      return "bool";
    case toml::node_type::array:
      return "list";
    case toml::node_type::table:
      return "dict";
    case toml::node_type::date:
      return "date";
    case toml::node_type::time:
      return "time";
    case toml::node_type::date_time:
      return "datetime";
    default:
      return "str";
  }
}

// The address rule applied to a configuration value of any type.
std::string sanitize(const toml::node& node) {
  if (auto s = node.as_string()) return sanitize_address(s->get());
  // Must not return, because no return statement follows it; it ends the call by throwing, for
  // example "expected a text, got int" for 5050.
  refuse_address_not_text(type_name(node));
}

}  // namespace

// Tries the default, then `address`, then `zookeeper`. Nothing is remembered, so with an ensemble
// configured every call makes a new lookup.
std::string Config::master() const {
  const toml::node* master = data.get("master");
  if (master == nullptr) return std::string(DEFAULT_MASTER_IP) + ":" + DEFAULT_MASTER_PORT;
  const toml::table* table = master->as_table();
  if (table == nullptr) throw CLIException("The 'master' field must be a dictionary");

  const toml::node* address = table->get("address");
  const toml::node* zookeeper = table->get("zookeeper");
  if (address == nullptr && zookeeper == nullptr) {
    throw CLIException(
        "The 'master' field must either contain an 'address' field or a 'zookeeper' dictionary");
  }
  // Past this test exactly one of the two pointers is set, which is why `zookeeper` is used below
  // without a null check.
  if (address != nullptr && zookeeper != nullptr) {
    throw CLIException(
        "The 'master' field should only contain  an 'address' field or a 'zookeeper' "
        "dictionary but not both");
  }

  if (address != nullptr) {
    try {
      return sanitize(*address);
    } catch (const std::exception& e) {
      throw CLIException("The 'master' address " + value_text(*address) +
                         " is formatted incorrectly: " + full_message(e));
    }
  }

  const toml::table* ensemble = zookeeper->as_table();
  // A `zookeeper` that is no table leaves `ensemble` null and gets the same message as a missing
  // or mistyped list. Once `addresses` is set, `ensemble` is known to be set too.
  const toml::array* addresses = ensemble ? ensemble->get_as<toml::array>("addresses") : nullptr;
  if (addresses == nullptr) {
    throw CLIException("The 'zookeeper' field must contain an 'addresses' list");
  }
  const toml::value<std::string>* path_value = ensemble->get_as<std::string>("path");
  if (path_value == nullptr)
    throw CLIException("The 'zookeeper' field must contain a 'path' field");
  const std::string& zk_path = path_value->get();
  // The empty test has to come first, as front() on an empty string is undefined.
  if (zk_path.empty() || zk_path.front() != '/') {
    throw CLIException("The 'zookeeper' field 'path' must start with a '/'");
  }
  // Only the bare root is refused here.
  if (zk_path == "/") {
    throw CLIException("The 'zookeeper' field 'path' should be nested ('/' is not supported)");
  }

  std::vector<std::string> servers;
  for (const toml::node& server : *addresses) {
    try {
      // Called for its exceptions alone; the result is dropped. Because it throws for anything but
      // a string, as_string() below cannot be null.
      sanitize(server);
    } catch (const std::exception& e) {
      throw CLIException("The 'zookeeper' address " + value_text(server) +
                         " is formatted incorrectly: " + full_message(e));
    }
    // The lookup gets the servers as configured, without the scheme the rule adds.
    servers.push_back(server.as_string()->get());
  }

  try {
    // An empty server list passes the loop above and fails here, so it is reported as a failed
    // lookup and not as a malformed field.
    return zookeeper_resolve_leader(servers, zk_path);
  } catch (const std::exception& e) {
    throw CLIException("Could not resolve the leading master: " + full_message(e));
  }
}

}  // namespace cli
