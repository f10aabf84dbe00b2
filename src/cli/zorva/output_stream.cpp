// The output side of a container session: the request that opens the output stream (a new
// nested process, or the task's own container), the unframing of that stream into output items,
// and the printer that writes them to standard output and standard error.

#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// Writes all of `bytes` to `fd` through `write_some`, which may write less than it is given; the
// descriptor is unbuffered, so nothing waits for a flush. `name` names the stream for the message
// of a failed write; a reader that went away fails with EPIPE, which the program turns into a
// quiet end.
void write_all(const SessionIo& io, int fd, std::string_view bytes, const char* name) {
  while (!bytes.empty()) {
    ssize_t n = io.write_some(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) throw std::system_error(errno, std::generic_category(), "write");
      throw CLIException(std::string("Unable to write to ") + name + ": " + std::strerror(errno));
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
  std::exception_ptr failure;
  try {
    // put() waits while the printer is behind; the stream is then not read, so the agent's
    // sending is held back by TCP instead of the data piling up here.
    while (std::optional<std::string> piece = response.next_piece()) {
      for (OutputRecord& record : output_decoder.decode(*piece)) {
        if (record.data_record) output_queue.put(std::move(record.item));
      }
    }
    // A stream that ends inside a record was cut short: that is a failure, not the end.
    output_decoder.finish();
  } catch (const std::exception& e) {
    failure = std::make_exception_ptr(
        CLIException(std::string("Error parsing output stream: ") + full_message(e)));
  }
  // The output that arrived before a failure is printed before the failure is reported.
  output_queue.join();
  if (failure) std::rethrow_exception(failure);
  exit_event.set();
}

void Session::write_detach_newline() {
  if (detach_newline_written_.exchange(true)) return;
  write_all(io, io.stdout_fd, "\r\n", "standard output");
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
    if (item.data_error) std::rethrow_exception(item.data_error);
    if (item.type == "STDOUT") {
      write_all(io, io.stdout_fd, item.data, "standard output");
    } else if (item.type == "STDERR") {
      write_all(io, io.stderr_fd, item.data, "standard error");
    } else {
      throw CLIException("Unsupported data type in output stream");
    }
    output_queue.task_done();
  }
}

namespace {

// Payloads up to this size that lie in one piece are read with the session's re-used parser;
// a larger one gets a parser of its own, so that the re-used one never keeps a large capacity.
constexpr std::size_t REUSED_PARSER_BYTES = 64 * 1024;

// What the session keeps of a parsed output record.
OutputRecord output_record_of(simdjson::dom::element record) {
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
    try {
      item.data = ::zorva::base64_decode(text);
    } catch (const ::zorva::Base64Error&) {
      item.data_error = std::current_exception();
    }
  } else {
    item.data_kind = OutputItem::Data::OTHER;
    item.data = json::type_name(*bytes);
  }
  return result;
}

}  // namespace

OutputRecord read_output_record(json::Reader& reader, std::string_view payload) {
  return output_record_of(reader.parse(payload));
}

OutputRecord read_output_record(std::string&& payload) {
  const json::Value record = json::parse(std::move(payload));
  return output_record_of(*record);
}

std::vector<OutputRecord> OutputStreamDecoder::decode(std::string_view piece) {
  std::vector<OutputRecord> records;
  framer_.feed(piece, [&](::zorva::RecordPayload& payload) {
    if (payload.collected != nullptr) {
      records.push_back(read_output_record(std::move(*payload.collected)));
    } else if (payload.bytes.size() <= REUSED_PARSER_BYTES) {
      records.push_back(read_output_record(reader_, payload.bytes));
    } else {
      std::string copy;
      json::reserve_padding(copy, payload.bytes.size());
      copy.assign(payload.bytes);
      records.push_back(read_output_record(std::move(copy)));
    }
  });
  return records;
}

}  // namespace cli::zorva
