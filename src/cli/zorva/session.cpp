#include "cli/zorva/session.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>
#include <thread>

#include "cli/util/exceptions.h"
#include "json/access.h"

namespace cli::cluster {

namespace {

std::atomic<bool> workers_started{false};

// How long a detached session waits at most for the upload to take the end of the input.
constexpr int DETACH_UPLOAD_GRACE_MS = 1000;

}  // namespace

bool session_workers_started() noexcept { return workers_started.load(); }

SessionIo standard_session_io() { return SessionIo{0, 1, 2, standard_input_terminal()}; }

int exit_status_from_wait_status(int word) {
  if (WIFSIGNALED(word)) return 128 + WTERMSIG(word);
  return WEXITSTATUS(word);
}

Session::Session(std::string agent_url, json::Value container_id,
                 std::shared_ptr<const Config> config, SessionIo io)
    : agent_url(std::move(agent_url)),
      container_id(std::move(container_id)),
      config(std::move(config)),
      io(std::move(io)) {}

void Session::store_exception(std::exception_ptr error) {
  std::lock_guard lock(exception_mutex_);
  if (!exception_) exception_ = std::move(error);
}

std::exception_ptr Session::exception() {
  std::lock_guard lock(exception_mutex_);
  return exception_;
}

void Session::_run() {
  // A reader of the output that goes away makes the printer's write fail (EPIPE) instead of
  // killing the program with the terminal still in raw mode.
  signal(SIGPIPE, SIG_IGN);
  if (!tty) {
    try {
      _start_threads();
      wait_for_exit(std::nullopt);
    } catch (...) {
      store_exception(std::current_exception());
    }
    if (auto error = exception()) std::rethrow_exception(error);
    return;
  }

#ifdef _WIN32
  throw CLIException("Running with the '--tty' flag is not supported on windows");
#endif
  Terminal& terminal = *io.terminal;
  if (!terminal.is_terminal())
    throw CLIException("Must be running in a tty to pass the '--tty flag'");
  const termios saved = terminal.attributes();
  terminal.restore_on_interrupt(&saved);
  try {
    std::optional<int> resize_fd;
    if (interactive) {
      supports_exit_sequence = true;
      terminal.set_attributes(raw_mode(saved), TCSANOW);
      _window_resize(std::pair<long, long>{0, 0});
      _window_resize();
      resize_fd = terminal.install_resize_handler();
    }
    _start_threads();
    wait_for_exit(resize_fd);
    // The output may have ended by itself just as the user detached; the new line is due
    // either way.
    if (exit_sequence_detected.load()) write_detach_newline();
  } catch (...) {
    store_exception(std::current_exception());
  }
  terminal.restore_on_interrupt(nullptr);
  terminal.set_attributes(saved, TCSAFLUSH);
  if (auto error = exception()) std::rethrow_exception(error);
  if (exit_sequence_detected.load()) {
    // With the user's terminal back, give a working upload a moment to send the end of the
    // input, so the agent learns of the detach; a stalled one is not waited for.
    pollfd ended{upload_body_ended_.fd(), POLLIN, 0};
    poll(&ended, 1, DETACH_UPLOAD_GRACE_MS);
  }
}

void Session::wait_for_exit(std::optional<int> resize_fd) {
  if (!resize_fd) {
    exit_event.wait();
    return;
  }
  pollfd fds[2] = {{exit_event.fd(), POLLIN, 0}, {*resize_fd, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    if (fds[0].revents != 0) return;
    if (fds[1].revents != 0) {
      // Changes that came close together are taken as one: a single size record with the size
      // the terminal has now, which is the only one the remote terminal needs.
      io.terminal->drain_resizes();
      _window_resize();
    }
  }
}

void Session::_thread_wrapper(Operation func) {
  try {
    (this->*func)();
  } catch (...) {
    store_exception(std::current_exception());
    exit_event.set();
  }
}

void Session::_start_threads() {
  std::vector<Operation> workers;
  if (interactive) {
    workers = {&Session::_input_thread, &Session::_heartbeat_thread,
               &Session::_attach_container_input};
  }
  workers.push_back(output_thread_entry_point);
  workers.push_back(&Session::_output_thread);
  workers_started.store(true);
  for (Operation func : workers) {
    // Each worker holds the session, so it may outlive the call that started it.
    std::thread([self = shared_from_this(), func] { self->_thread_wrapper(func); }).detach();
  }
}

void Session::_window_resize(std::optional<std::pair<long, long>> dimensions) {
  const auto [rows, columns] =
      dimensions ? *dimensions : parse_terminal_size(io.terminal->size_command_output());
  input_queue.put_urgent(encoder.encode(tty_info_record(rows, columns)));
}

int Session::_wait() {
  const std::string body = wait_container(container_id).text(true);
  const bool verify = config->agent_ssl_verify();
  std::shared_ptr<zorva::Response> response;
  try {
    zorva::Resource resource(agent_url);
    response = resource.request(
        zorva::METHOD_POST,
        {.additional_headers =
             zorva::HeaderMap{{"Content-Type", "application/json"}, {"Accept", "application/json"}},
         .retry = false,
         .auth = config->authentication_header(),
         .data = body,
         .verify = verify});
  } catch (const zorva::ZorvaException& e) {
    throw CLIException(std::string("Error waiting for command to complete: ") + full_message(e));
  }
  json::Value answer = json::parse(std::string(response->text()));
  simdjson::dom::element status =
      json::member(json::member(*answer, "wait_container"), "exit_status");
  // A wait-status word is an int; narrowing a larger number could turn it into a success.
  auto out_of_range = [](const std::string& number) {
    return CLIException("'exit_status' is not an integer from " + std::to_string(INT_MIN) + " to " +
                        std::to_string(INT_MAX) + ": " + number);
  };
  std::int64_t word = 0;
  if (auto error = status.get(word)) {
    std::uint64_t large = 0;
    if (error == simdjson::NUMBER_OUT_OF_RANGE && !status.get(large)) {
      throw out_of_range(std::to_string(large));
    }
    throw std::runtime_error(std::string("'exit_status' is not an integer: ") +
                             simdjson::error_message(error));
  }
  if (word < INT_MIN || word > INT_MAX) throw out_of_range(std::to_string(word));
  return exit_status_from_wait_status(static_cast<int>(word));
}

// ---- The output side: the request that opens the output stream (a new nested process, or the
// task's own container), and the printer that writes its items to standard output and error.

namespace {

const char* const SWITCHBOARD_DISABLED = "I/O switchboard server was disabled for this container";

zorva::HeaderMap output_headers() {
  return {{"Content-Type", "application/json"},
          {"Accept", "application/recordio"},
          {"Message-Accept", "application/json"}};
}

// The POST that opens an output stream: answered with RecordIO-framed JSON, read piece by
// piece; sent once, since a repeated launch would start a second process.
std::shared_ptr<zorva::Response> post_for_output_stream(const std::string& agent_url,
                                                        const Config& config,
                                                        const std::string& body) {
  zorva::Resource resource(agent_url);
  return resource.request(zorva::METHOD_POST, {.additional_headers = output_headers(),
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
  std::shared_ptr<zorva::Response> response;
  try {
    response = post_for_output_stream(agent_url, *config, body);
  } catch (const zorva::ZorvaException& e) {
    throw CLIException(full_message(e));
  }
  _process_output_stream(*response);
}

void Session::_attach_container_output() {
  const std::string body = attach_container_output(container_id).text(true);
  std::shared_ptr<zorva::Response> response;
  try {
    response = post_for_output_stream(agent_url, *config, body);
  } catch (const zorva::ZorvaHTTPException& e) {
    if (e.response()->status_code() == 500 && e.response()->text() == SWITCHBOARD_DISABLED) {
      throw CLIException("Unable to attach to a task launched without a TTY");
    }
    throw;
  }
  _process_output_stream(*response);
}

void Session::_process_output_stream(zorva::Response& response) {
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

}  // namespace cli::cluster
