#include "cli/zorva/agent_messages.h"

#include "zorva/base64.h"

namespace cli::cluster {
namespace {

// {"type": TYPE, "<type in lower case>": {...}} around the inner members that `body` writes.
AgentMessage typed(std::string type, std::function<void(json::Writer&)> body) {
  return AgentMessage([type = std::move(type), body = std::move(body)](json::Writer& w) {
    std::string member = type;
    // "WAIT_CONTAINER" becomes the member name "wait_container". The cast to unsigned char is
    // needed because std::tolower is undefined for negative values other than EOF.
    for (char& c : member) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    w.begin_object().key("type").value(type).key(member).begin_object();
    body(w);
    w.end_object().end_object();
  });
}

// An ATTACH_CONTAINER_INPUT record of type PROCESS_IO around the process_io members.
AgentMessage process_io(std::function<void(json::Writer&)> inner) {
  return typed("ATTACH_CONTAINER_INPUT", [inner = std::move(inner)](json::Writer& w) {
    w.key("type").value("PROCESS_IO").key("process_io").begin_object();
    inner(w);
    w.end_object();
  });
}

// Adds the CONTROL layer inside PROCESS_IO; heartbeats and window sizes share it. The callback
// must write complete members, since the braces around them are opened and closed here.
AgentMessage control_record(std::function<void(json::Writer&)> control) {
  return process_io([control = std::move(control)](json::Writer& w) {
    w.key("type").value("CONTROL").key("control").begin_object();
    control(w);
    w.end_object();
  });
}

}  // namespace

std::string AgentMessage::text(bool ensure_ascii) const {
  std::string out;
  json::Writer writer(out, {.indent = 0, .ensure_ascii = ensure_ascii});
  // The writer appends to `out`, and the stored function is only called, not used up, so one
  // message can be turned into text repeatedly.
  write_(writer);
  return out;
}

AgentMessage launch_nested_container_session(const json::Value& container_id,
                                             const std::string& cmd,
                                             const std::vector<std::string>& args, bool tty) {
  // Captures by copy, because the message is written after this function has returned and its
  // reference parameters may be gone.
  return typed("LAUNCH_NESTED_CONTAINER_SESSION", [=](json::Writer& w) {
    w.key("container_id").value(*container_id);
    w.key("command").begin_object().key("value").value(cmd).key("arguments").begin_array();
    // The command is also its own first argument, as in argv: "ls" without arguments gives ["ls"],
    // and "bash" with "-c" gives ["bash", "-c"].
    w.value(cmd);
    for (const std::string& arg : args) w.value(arg);
    w.end_array().key("shell").value(false).end_object();
    if (tty) {
      w.key("container").begin_object().key("type").value("ZORVA").key("tty_info");
      // tty_info stays an empty object here; the window size travels separately, in
      // tty_info_record.
      w.begin_object().end_object().end_object();
    }
  });
}

AgentMessage attach_container_output(const json::Value& container_id) {
  return typed("ATTACH_CONTAINER_OUTPUT",
               [=](json::Writer& w) { w.key("container_id").value(*container_id); });
}

AgentMessage wait_container(const json::Value& container_id) {
  return typed("WAIT_CONTAINER",
               [=](json::Writer& w) { w.key("container_id").value(*container_id); });
}

AgentMessage container_id_record(const json::Value& container_id) {
  return typed("ATTACH_CONTAINER_INPUT", [=](json::Writer& w) {
    w.key("type").value("CONTAINER_ID").key("container_id").value(*container_id);
  });
}

AgentMessage stdin_data_record(std::string_view bytes) {
  return process_io([data = zorva::base64_encode(bytes)](json::Writer& w) {
    w.key("type").value("DATA").key("data").begin_object();
    w.key("type").value("STDIN").key("data").value(data).end_object();
  });
}

AgentMessage heartbeat_record(std::int64_t interval_nanoseconds) {
  return control_record([=](json::Writer& w) {
    w.key("type").value("HEARTBEAT").key("heartbeat").begin_object();
    w.key("interval").begin_object().key("nanoseconds").value(interval_nanoseconds);
    w.end_object().end_object();
  });
}

AgentMessage tty_info_record(std::int64_t rows, std::int64_t columns) {
  return control_record([=](json::Writer& w) {
    w.key("type").value("TTY_INFO").key("tty_info").begin_object();
    w.key("window_size").begin_object().key("rows").value(rows).key("columns").value(columns);
    w.end_object().end_object();
  });
}

std::string serialize_record(const AgentMessage& message) { return message.text(false); }

json::Value nested_container_id(const json::Value& parent, std::string_view value) {
  // Written as text and parsed again, which gives the result a document of its own. The parent is
  // copied whole, including members this code does not know, and may itself be nested.
  std::string text;
  json::Writer w(text, {.indent = 0, .ensure_ascii = false});
  w.begin_object().key("parent").value(*parent).key("value").value(value).end_object();
  return json::parse(std::move(text));
}

}  // namespace cli::cluster
