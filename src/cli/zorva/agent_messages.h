#pragma once

// The messages a container session exchanges with an agent's HTTP API (version 1): the bodies of
// its requests and the records of the input stream, each a JSON object with a "type" and one
// body member named after the type in lower case.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "json/writer.h"

namespace cli::cluster {

// One message: a JSON object that writes its members in their fixed order.
class AgentMessage {
 public:
  explicit AgentMessage(std::function<void(json::Writer&)> write) : write_(std::move(write)) {}

  // The JSON text with ", " and ": " separators; with `ensure_ascii` every character outside
  // ASCII is a \u escape, otherwise it stays as UTF-8.
  std::string text(bool ensure_ascii) const;

 private:
  std::function<void(json::Writer&)> write_;
};

// Request bodies, sent whole (as text(true)).
AgentMessage launch_nested_container_session(const json::Value& container_id,
                                             const std::string& cmd,
                                             const std::vector<std::string>& args, bool tty);
AgentMessage attach_container_output(const json::Value& container_id);
AgentMessage wait_container(const json::Value& container_id);

// Records of the input stream (ATTACH_CONTAINER_INPUT).
// The opening record: which container the input is for.
AgentMessage container_id_record(const json::Value& container_id);
// Bytes for the process's standard input; no bytes means the input has ended.
AgentMessage stdin_data_record(std::string_view bytes);
AgentMessage heartbeat_record(std::int64_t interval_nanoseconds);
AgentMessage tty_info_record(std::int64_t rows, std::int64_t columns);

// The serialising function of the session's RecordIO encoder: the JSON text, UTF-8 kept.
std::string serialize_record(const AgentMessage& message);

// A container id nested in `parent`: {"parent": parent, "value": value}.
json::Value nested_container_id(const json::Value& parent, std::string_view value);

}  // namespace cli::cluster
