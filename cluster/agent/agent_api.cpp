#include "agent/agent_api.h"

#include "common/cluster_json.h"
#include "common/http_util.h"
#include "common/log.h"
#include "json/access.h"
#include "zorva/base64.h"
#include "zorva/recordio.h"

namespace zorva_cluster {

namespace {

using simdjson::dom::element;

constexpr size_t MAX_CALL_BODY = 1u << 20;

// An HTTP status and message, returned by the input functions so that attach_input alone writes
// the response.
struct ApiError {
  int status;
  std::string message;
};

// Reads "<object>.container_id.value".
std::optional<std::string> container_value(element object, std::string* parent = nullptr) {
  // An absent value gives nullopt, but an empty string is returned as such, so callers that need a
  // name must test for it. `parent` is written only if a parent value is found and otherwise keeps
  // what it held. Results are copies and stay usable after the document is gone.
  auto id = json::find(object, "container_id");
  if (!id) return std::nullopt;
  if (parent) {
    auto parent_id = json::find(*id, "parent");
    if (parent_id) {
      auto value = json::find_text(*parent_id, "value");
      if (value) *parent = *value;
    }
  }
  auto value = json::find_text(*id, "value");
  if (!value) return std::nullopt;
  return std::string(*value);
}

// Streams a process's output records, with a heartbeat whenever nothing came for a while.
void stream_output(httplib::Response& res, std::shared_ptr<OutputStream> reader,
                   const std::atomic<bool>& stopping, std::chrono::milliseconds heartbeat) {
  res.status = 200;
  res.set_header("Message-Content-Type", "application/json");
  // A content type that is never compressed, so that each record goes out at once.
  res.set_chunked_content_provider("application/recordio",
                                   [reader, &stopping, heartbeat](size_t, httplib::DataSink& sink) {
                                     std::string record;
                                     auto next = reader->next(&record, heartbeat);
                                     if (stopping || next == OutputStream::Next::ENDED) {
                                       sink.done();
                                       return true;
                                     }
                                     if (next == OutputStream::Next::TIMEOUT)
                                       record = heartbeat_record(heartbeat);
                                     return sink.write(record.data(), record.size());
                                   });
}

void launch_session(element call, httplib::Response& res, Containers& containers,
                    const std::atomic<bool>& stopping, const AgentApiOptions& options) {
  auto launch = json::find(call, "launch_nested_container_session");
  if (!launch) {
    return serve_error(res, 400, "Expecting 'launch_nested_container_session' to be present");
  }
  SessionLaunch session;
  auto value = container_value(*launch, &session.parent_id);
  if (!value || value->empty()) {
    return serve_error(res, 400, "Expecting 'container_id.value' to be present");
  }
  if (session.parent_id.empty()) {
    return serve_error(res, 400, "Expecting 'container_id.parent' to name the task's container");
  }
  session.container_id = *value;
  auto command = json::find(*launch, "command");
  if (!command) return serve_error(res, 400, "Expecting 'command' to be present");
  auto program = json::find_text(*command, "value");
  if (!program || program->empty()) {
    return serve_error(res, 400, "Expecting 'command.value' to be present");
  }
  bool shell = json::find_bool(*command, "shell").value_or(true);
  if (shell) {
    session.program = "/bin/sh";
    session.argv = {"sh", "-c", std::string(*program)};
  } else {
    session.program = *program;
    if (auto arguments = json::find(*command, "arguments")) {
      if (!arguments->is_array()) {
        return serve_error(res, 400, "Expecting 'command.arguments' to be a list of strings");
      }
      simdjson::dom::array list = arguments->get_array().value_unsafe();
      for (element argument : list) {
        if (!argument.is_string()) {
          return serve_error(res, 400, "Expecting 'command.arguments' to be a list of strings");
        }
        session.argv.emplace_back(argument.get_string().value_unsafe());
      }
    }
    if (session.argv.empty()) session.argv.emplace_back(*program);
  }
  if (auto container = json::find(*launch, "container")) {
    session.tty = json::find(*container, "tty_info").has_value();
  }
  auto reader = std::make_shared<OutputStream>();
  std::string error;
  switch (containers.launch_session(session, reader, &error)) {
    case Containers::SessionResult::STARTED:
      return stream_output(res, reader, stopping, options.heartbeat_interval);
    case Containers::SessionResult::NO_PARENT:
      return serve_error(res, 404, error);
    case Containers::SessionResult::IN_USE:
      return serve_error(res, 409, error);
    case Containers::SessionResult::FAILED:
      return serve_error(res, 500, error);
  }
}

void attach_output(element call, httplib::Response& res, Containers& containers,
                   const std::atomic<bool>& stopping, const AgentApiOptions& options) {
  auto attach = json::find(call, "attach_container_output");
  auto value = attach ? container_value(*attach) : std::nullopt;
  if (!value) {
    return serve_error(res, 400,
                       "Expecting 'attach_container_output.container_id.value' to be present");
  }
  auto process = containers.find(*value);
  if (!process) return serve_error(res, 404, "Container '" + *value + "' not found");
  if (!process->has_tty()) return serve_error(res, 500, SWITCHBOARD_DISABLED);
  stream_output(res, process->attach_output(), stopping, options.heartbeat_interval);
}

void wait_container(element call, httplib::Response& res, Containers& containers,
                    const std::atomic<bool>& stopping) {
  auto wait = json::find(call, "wait_container");
  auto value = wait ? container_value(*wait) : std::nullopt;
  if (!value) {
    return serve_error(res, 400, "Expecting 'wait_container.container_id.value' to be present");
  }
  auto process = containers.find(*value);
  if (!process) return serve_error(res, 404, "Container '" + *value + "' not found");
  std::optional<int> status;
  while (!status && !stopping) status = process->wait_exit(std::chrono::milliseconds(200));
  if (!status) return serve_error(res, 503, "The agent is stopping");
  std::string answer;
  json::Writer json(answer, JSON_STYLE);
  json.begin_object().key("type").value("WAIT_CONTAINER").key("wait_container").begin_object();
  json.key("exit_status").value(*status).end_object().end_object();
  res.set_content(answer, "application/json");
}

// Applies one record of an input stream; the first must name the container.
std::optional<ApiError> apply_input_record(std::string_view payload,
                                           std::shared_ptr<ChildProcess>& process,
                                           Containers& containers) {
  std::string error;
  std::optional<json::Value> document = parse_object(payload, &error);
  if (!document) return ApiError{400, "Invalid input record: " + error};
  if (json::find_text(**document, "type") != "ATTACH_CONTAINER_INPUT") {
    return ApiError{400, "Expecting 'type' of every input record to be ATTACH_CONTAINER_INPUT"};
  }
  auto input = json::find(**document, "attach_container_input");
  if (!input) return ApiError{400, "Expecting 'attach_container_input' to be present"};
  auto type = json::find_text(*input, "type");
  if (!process) {
    if (type != "CONTAINER_ID") {
      return ApiError{400, "Expecting the first input record to be of type CONTAINER_ID"};
    }
    auto value = container_value(*input);
    if (!value) return ApiError{400, "Expecting 'container_id.value' to be present"};
    process = containers.find(*value);
    if (!process) return ApiError{404, "Container '" + *value + "' not found"};
    if (!process->has_input()) return ApiError{500, SWITCHBOARD_DISABLED};
    process->mark_input_attached();
    return std::nullopt;
  }
  if (type != "PROCESS_IO") {
    return ApiError{400, "Expecting input records after the first to be of type PROCESS_IO"};
  }
  auto io = json::find(*input, "process_io");
  auto io_type = io ? json::find_text(*io, "type") : std::nullopt;
  if (io_type == "DATA") {
    auto data = json::find(*io, "data");
    auto data_type = data ? json::find_text(*data, "type") : std::nullopt;
    auto text = data ? json::find_text(*data, "data") : std::nullopt;
    if (data_type != "STDIN" || !text) {
      return ApiError{400, "Expecting 'process_io.data' to hold STDIN data"};
    }
    std::string bytes;
    try {
      bytes = zorva::base64_decode(*text);
    } catch (const zorva::Base64Error& error) {
      return ApiError{400, std::string("Input data is not valid Base64: ") + error.what()};
    }
    if (bytes.empty()) {
      process->close_input();
    } else {
      process->write_input(bytes);
    }
    return std::nullopt;
  }
  if (io_type == "CONTROL") {
    auto control = json::find(*io, "control");
    auto control_type = control ? json::find_text(*control, "type") : std::nullopt;
    if (control_type == "HEARTBEAT") return std::nullopt;
    if (control_type == "TTY_INFO") {
      auto tty_info = json::find(*control, "tty_info");
      auto size = tty_info ? json::find(*tty_info, "window_size") : std::nullopt;
      auto rows = size ? json::find_int(*size, "rows") : std::nullopt;
      auto columns = size ? json::find_int(*size, "columns") : std::nullopt;
      if (!rows || !columns || *rows < 0 || *columns < 0 || *rows > 65535 || *columns > 65535) {
        return ApiError{400, "Expecting 'tty_info.window_size' with 'rows' and 'columns'"};
      }
      process->resize(static_cast<int>(*rows), static_cast<int>(*columns));
      return std::nullopt;
    }
    return ApiError{400, "Unknown control message in the input stream"};
  }
  return ApiError{400, "Expecting 'process_io.type' to be DATA or CONTROL"};
}

void attach_input(const httplib::ContentReader& content, httplib::Response& res,
                  Containers& containers) {
  zorva::Decoder<std::string> decoder(
      [](std::string_view payload) { return std::string(payload); });
  std::shared_ptr<ChildProcess> process;
  std::optional<ApiError> failure;
  std::size_t records = 0;
  const bool complete = content([&](const char* data, size_t length) {
    try {
      for (const auto& record : decoder.decode(std::string_view(data, length))) {
        ++records;
        failure = apply_input_record(record, process, containers);
        if (failure) return false;
      }
    } catch (const zorva::ZorvaException& error) {
      // The decoder itself refuses a record above its bound, before any of it is kept.
      failure = ApiError{400, std::string("Invalid RecordIO framing: ") + error.what()};
      return false;
    }
    return !failure;
  });
  // Nothing reaches the process's standard input once its stream has ended or broken off, so
  // it is closed and a command that reads it sees its end. The probe, a stream that holds the
  // opening record alone and ends complete, leaves it open for the stream that follows.
  if (process && (!complete || records > 1)) process->close_input();
  if (!failure && !process) {
    failure = ApiError{400, "Expecting the input stream to begin with a CONTAINER_ID record"};
  }
  if (failure) return serve_error(res, failure->status, failure->message);
  res.status = 200;
}

}  // namespace

void add_agent_routes(httplib::Server& server, Containers& containers,
                      const std::atomic<bool>& stopping, AgentApiOptions options) {
  server.Get("/containers", [&containers](const httplib::Request&, httplib::Response& res) {
    res.set_content(containers.containers_json(), "application/json");
  });

  server.Post(
      "/internal/launch", [&containers](const httplib::Request& req, httplib::Response& res) {
        std::string error;
        std::optional<json::Value> body = parse_object(req.body, &error);
        if (!body) return serve_error(res, 400, error);
        TaskLaunch launch;
        auto task_id = json::find_text(**body, "task_id");
        auto framework_id = json::find_text(**body, "framework_id");
        auto name = json::find_text(**body, "name");
        auto command = json::find_text(**body, "command");
        auto tty = json::find_bool(**body, "tty");
        auto launcher_pid = json::find_int(**body, "launcher_pid");
        if (!task_id || !framework_id || !name || !command || !tty || !launcher_pid ||
            *launcher_pid <= 0) {
          return serve_error(res, 400,
                             "launch needs 'task_id', 'framework_id', 'name', 'command', 'tty' and "
                             "'launcher_pid'");
        }
        launch = TaskLaunch{std::string(*task_id),
                            std::string(*framework_id),
                            std::string(*name),
                            std::string(*command),
                            *tty,
                            static_cast<pid_t>(*launcher_pid)};
        std::string container_id;
        if (!containers.launch_task(launch, &container_id, &error)) {
          return serve_error(res, 500, error);
        }
        std::string answer;
        json::Writer json(answer, JSON_STYLE);
        json.begin_object().key("container_id").value(container_id).end_object();
        res.set_content(answer, "application/json");
      });

  server.Post("/api/v1",
              [&containers, &stopping, options](const httplib::Request& req, httplib::Response& res,
                                                const httplib::ContentReader& content) {
                std::string content_type = req.get_header_value("Content-Type");
                if (content_type.rfind("application/recordio", 0) == 0) {
                  return attach_input(content, res, containers);
                }
                if (content_type.rfind("application/json", 0) != 0) {
                  return serve_error(res, 415,
                                     "Expecting 'Content-Type' of application/json or "
                                     "application/recordio");
                }
                std::string body;
                bool too_large = false;
                content([&](const char* data, size_t length) {
                  if (body.size() + length > MAX_CALL_BODY) {
                    too_large = true;
                    return false;
                  }
                  body.append(data, length);
                  return true;
                });
                if (too_large) return serve_error(res, 413, "Request body is too large");
                std::string error;
                std::optional<json::Value> call = parse_object(body, &error);
                if (!call) return serve_error(res, 400, "Failed to parse body: " + error);
                auto type = json::find_text(**call, "type");
                if (!type) return serve_error(res, 400, "Expecting 'type' to be present");
                if (*type == "LAUNCH_NESTED_CONTAINER_SESSION") {
                  return launch_session(**call, res, containers, stopping, options);
                }
                if (*type == "ATTACH_CONTAINER_OUTPUT") {
                  return attach_output(**call, res, containers, stopping, options);
                }
                if (*type == "WAIT_CONTAINER")
                  return wait_container(**call, res, containers, stopping);
                if (*type == "ATTACH_CONTAINER_INPUT") {
                  return serve_error(res, 415,
                                     "ATTACH_CONTAINER_INPUT needs 'Content-Type' "
                                     "application/recordio");
                }
                serve_error(res, 400, "Unsupported call type '" + std::string(*type) + "'");
              });
}

}  // namespace zorva_cluster
