// The output side of a container session: the request that opens the output stream (a new
// nested process, or the task's own container), the unframing of that stream into output items,
// and the printer that writes them to standard output and standard error.

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "cli/util/exceptions.h"
#include "cli/zorva/session.h"
#include "json/access.h"
#include "zorva/base64.h"

namespace cli::zorva {
namespace {

const char* const SWITCHBOARD_DISABLED = "I/O switchboard server was disabled for this container";

::zorva::HeaderMap output_headers() {
  return {{"Content-Type", "application/json"},
          {"Accept", "application/recordio"},
          {"Message-Accept", "application/json"}};
}

// The POST that opens an output stream: answered with RecordIO-framed JSON, read piece by
// piece; sent once, since a repeated launch would start a second process.
std::shared_ptr<::zorva::Response> post_for_output_stream(const std::string& agent_url,
                                                          const Config& config,
                                                          const std::string& body) {
  ::zorva::Resource resource(agent_url);
  return resource.request(::zorva::METHOD_POST, {.additional_headers = output_headers(),
                                                 .retry = false,
                                                 .auth = config.authentication_header(),
                                                 .data = body,
                                                 .stream = true,
                                                 .verify = config.agent_ssl_verify()});
}

// Writes all of `bytes` to `fd`; the descriptor is unbuffered, so nothing waits for a flush.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "write");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void Session::_launch_nested_container_session() {
  const std::string body = launch_nested_container_session(container_id, cmd, args, tty).text(true);
  std::shared_ptr<::zorva::Response> response;
  try {
    response = post_for_output_stream(agent_url, *config, body);
  } catch (const ::zorva::ZorvaException& e) {
    throw CLIException(full_message(e));
  }
  _process_output_stream(*response);
}

void Session::_attach_container_output() {
  const std::string body = attach_container_output(container_id).text(true);
  std::shared_ptr<::zorva::Response> response;
  try {
    response = post_for_output_stream(agent_url, *config, body);
  } catch (const ::zorva::ZorvaHTTPException& e) {
    if (e.response()->status_code() == 500 && e.response()->text() == SWITCHBOARD_DISABLED) {
      throw CLIException("Unable to attach to a task launched without a TTY");
    }
    throw;
  }
  _process_output_stream(*response);
}

void Session::_process_output_stream(::zorva::Response& response) {
  attach_input_event.set();
  if (interactive) print_output_event.wait();
  try {
    // put() waits while the printer is behind; the stream is then not read, so the agent's
    // sending is held back by TCP instead of the data piling up here.
    while (std::optional<std::string> piece = response.next_piece()) {
      for (OutputRecord& record : decoder.decode(*piece)) {
        if (record.data_record) output_queue.put(std::move(record.item));
      }
    }
  } catch (const std::exception& e) {
    throw CLIException(std::string("Error parsing output stream: ") + full_message(e));
  }
  output_queue.join();
  exit_event.set();
}

void Session::write_detach_newline() {
  if (detach_newline_written_.exchange(true)) return;
  write_all(io.stdout_fd, "\r\n");
}

void Session::_output_thread() {
  for (;;) {
    std::optional<OutputItem> next = output_queue.get();
    if (!next) {
      // The user detached: everything received before is printed, then the new line.
      write_detach_newline();
      exit_event.set();
      return;
    }
    OutputItem& item = *next;
    if (!item.object)
      throw std::runtime_error("output message is a " + item.data + ", not an object");
    if (item.data_kind == OutputItem::Data::MISSING || item.data_kind == OutputItem::Data::EMPTY) {
      throw CLIException("Error no 'data' field in output message");
    }
    if (item.data_kind == OutputItem::Data::OTHER) {
      throw json::TypeError("'data' is a " + item.data + ", not a string");
    }
    const std::string bytes = ::zorva::base64_decode(item.data);
    if (item.type == "STDOUT") {
      write_all(io.stdout_fd, bytes);
    } else if (item.type == "STDERR") {
      write_all(io.stderr_fd, bytes);
    } else {
      throw CLIException("Unsupported data type in output stream");
    }
    output_queue.task_done();
  }
}

OutputRecord read_output_record(json::Reader& reader, std::string_view payload) {
  simdjson::dom::element record = reader.parse(payload);
  if (!record.is_object()) {
    throw std::runtime_error("record is a " + std::string(json::type_name(record)) +
                             ", not an object");
  }
  OutputRecord result;
  std::optional<simdjson::dom::element> type = json::find(record, "type");
  std::string_view text;
  if (!type || type->get(text) || text != "DATA") return result;
  result.data_record = true;
  std::optional<simdjson::dom::element> data = json::find(record, "data");
  if (!data) throw json::MissingMember("data");
  OutputItem& item = result.item;
  if (!data->is_object()) {
    item.object = false;
    item.data = json::type_name(*data);
    return result;
  }
  if (auto item_type = json::find(*data, "type"); item_type && !item_type->get(text)) {
    item.type = std::string(text);
  }
  std::optional<simdjson::dom::element> bytes = json::find(*data, "data");
  if (!bytes) {
    item.data_kind = OutputItem::Data::MISSING;
  } else if (!json::truthy(*bytes)) {
    item.data_kind = OutputItem::Data::EMPTY;
  } else if (!bytes->get(text)) {
    item.data_kind = OutputItem::Data::TEXT;
    item.data = text;
  } else {
    item.data_kind = OutputItem::Data::OTHER;
    item.data = json::type_name(*bytes);
  }
  return result;
}

}  // namespace cli::zorva
