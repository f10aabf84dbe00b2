#include "cli/zorva/session.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "cli/util/exceptions.h"
#include "json/access.h"

namespace cli::zorva {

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
  std::shared_ptr<::zorva::Response> response;
  try {
    ::zorva::Resource resource(agent_url);
    response = resource.request(
        ::zorva::METHOD_POST,
        {.additional_headers = ::zorva::HeaderMap{{"Content-Type", "application/json"},
                                                  {"Accept", "application/json"}},
         .retry = false,
         .auth = config->authentication_header(),
         .data = body,
         .verify = verify});
  } catch (const ::zorva::ZorvaException& e) {
    throw CLIException(std::string("Error waiting for command to complete: ") + full_message(e));
  }
  json::Value answer = json::parse(std::string(response->text()));
  simdjson::dom::element status =
      json::member(json::member(*answer, "wait_container"), "exit_status");
  std::int64_t word = 0;
  if (auto error = status.get(word)) {
    throw std::runtime_error(std::string("'exit_status' is not an integer: ") +
                             simdjson::error_message(error));
  }
  return exit_status_from_wait_status(static_cast<int>(word));
}

}  // namespace cli::zorva
