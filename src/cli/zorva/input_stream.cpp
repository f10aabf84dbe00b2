// The input side of a container session: the standard-input reader with its detach detection,
// the heartbeat producer, and the uploader that sends the probe request and then the long-lived
// input upload, one record per HTTP chunk.

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "cli/util/exceptions.h"
#include "cli/zorva/session.h"

namespace cli::cluster {
namespace {

constexpr std::size_t READ_SIZE = 1024;

constexpr const char* INPUT_ENDED_EARLY =
    "The agent ended the input stream early; the input typed since could not be sent";

zorva::HeaderMap input_headers() {
  return {{"Content-Type", "application/recordio"},
          {"Message-Content-Type", "application/json"},
          {"Accept", "application/json"},
          {"Connection", "close"},
          {"Transfer-Encoding", "chunked"}};
}

// One read of at most `size` bytes, waiting for at least one; empty at the end of input. A failed
// read (a closed descriptor, a terminal that hung up) ends the session with one error line.
std::string read_some(int fd, std::size_t size) {
  std::string buffer(size, '\0');
  for (;;) {
    ssize_t n = read(fd, buffer.data(), size);
    if (n >= 0) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    if (errno != EINTR) {
      throw CLIException(std::string("Unable to read standard input: ") + std::strerror(errno));
    }
  }
}

// Whether `chunk` ends with a proper beginning of `sequence`.
bool ends_with_start_of(std::string_view chunk, std::string_view sequence) {
  for (std::size_t n = std::min(chunk.size(), sequence.size() - 1); n > 0; --n) {
    if (chunk.ends_with(sequence.substr(0, n))) return true;
  }
  return false;
}

}  // namespace

::transport::BodyProducer Session::_initial_input_streamer() {
  auto record = std::make_shared<std::optional<std::string>>(
      encoder.encode(container_id_record(container_id)));
  return [record]() -> std::optional<std::string> { return std::exchange(*record, std::nullopt); };
}

::transport::BodyProducer Session::_input_streamer() {
  // Runs on the uploader's thread, which holds the session for as long as the request lasts.
  auto opening = std::make_shared<::transport::BodyProducer>(_initial_input_streamer());
  auto ended = std::make_shared<bool>(false);
  return [this, opening, ended]() -> ::transport::BodyPiece {
    if (*opening) {
      ::transport::BodyPiece first = (*opening)();
      *opening = nullptr;
      if (!first.is_end()) return first;
    }
    if (*ended) return std::nullopt;
    std::optional<InputItem> item = input_queue.try_get();
    if (!item) return ::transport::BodyPiece::not_yet(input_waker);
    if (*item) return std::move(*item);
    *ended = true;
    upload_body_ended_.set();
    return std::nullopt;
  };
}

void Session::_detach_step() {
  std::call_once(detach_once_, [this] { output_queue.put_urgent(std::nullopt); });
}

void Session::_attach_container_input() {
  const bool verify = config->agent_ssl_verify();
  attach_input_event.wait();
  try {
    zorva::Resource resource(agent_url);
    resource.request(zorva::METHOD_POST, {.additional_headers = input_headers(),
                                          .retry = false,
                                          .auth = config->authentication_header(),
                                          .data = _initial_input_streamer(),
                                          .verify = verify});
  } catch (const zorva::ZorvaHTTPException& e) {
    // The agent may refuse the probe with a 500; the upload is opened all the same.
    if (e.response()->status_code() != 500) throw;
  }
  print_output_event.set();
  zorva::Resource resource(agent_url);
  try {
    resource.request(zorva::METHOD_POST, {.additional_headers = input_headers(),
                                          .retry = false,
                                          .timeout = std::nullopt,
                                          .auth = config->authentication_header(),
                                          .data = _input_streamer(),
                                          .verify = verify});
  } catch (const zorva::ZorvaHTTPException&) {
    throw;
  } catch (const zorva::ZorvaException&) {
    // After a detach nothing waits for the upload, and its fate is no longer the user's concern.
    if (exit_sequence_detected.load()) {
      upload_body_ended_.set();
      return;
    }
    // A connection the agent dropped while the input was still going is an early end as well.
    if (upload_body_ended_.is_set()) throw;
  }
  // An answer before the end marker was taken ended the body early: input still queued, and what
  // is typed from now on, cannot reach the agent; it is reported instead of dropped.
  if (!upload_body_ended_.is_set()) {
    const std::size_t unsent = input_queue.close();
    upload_body_ended_.set();
    if (unsent > 0) throw CLIException(INPUT_ENDED_EARLY);
  }
}

std::string Session::_detect_exit_sequence(std::string chunk) {
  if (!supports_exit_sequence) return chunk;
  for (;;) {
    if (chunk.find(exit_sequence) != std::string::npos) {
      exit_sequence_detected.store(true);
      return chunk;
    }
    if (!ends_with_start_of(chunk, exit_sequence)) return chunk;
    std::string next = read_some(io.stdin_fd, 1);
    // At the end of input the piece stays as it is; the next read reports the end.
    if (next.empty()) return chunk;
    chunk += next;
  }
}

void Session::_input_thread() {
  for (;;) {
    std::string chunk = read_some(io.stdin_fd, READ_SIZE);
    if (chunk.empty()) break;
    chunk = _detect_exit_sequence(std::move(chunk));
    if (exit_sequence_detected.load()) break;
    if (!input_queue.put(encoder.encode(stdin_data_record(chunk)))) {
      throw CLIException(INPUT_ENDED_EARLY);
    }
  }
  input_queue.put_urgent(encoder.encode(stdin_data_record("")));
  input_queue.put_urgent(std::nullopt);
  // The reader itself ends the session after a detach: the upload may be stalled, or answered
  // already, and must not hold the user.
  if (exit_sequence_detected.load()) _detach_step();
}

void Session::_heartbeat_thread() {
  const std::string record = encoder.encode(heartbeat_record(HEARTBEAT_INTERVAL_NANOSECONDS));
  for (;;) {
    input_queue.put_urgent(record);
    std::this_thread::sleep_for(std::chrono::seconds(HEARTBEAT_INTERVAL));
  }
}

}  // namespace cli::cluster
