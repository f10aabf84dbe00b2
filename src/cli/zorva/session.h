#pragma once

// The state of one container session and the operations that run on its threads. A session is
// shared by the main thread and its detached workers (which may outlive the call that started
// them), so it is always held by std::shared_ptr.

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/config.h"
#include "cli/zorva/agent_messages.h"
#include "cli/zorva/output_stream.h"
#include "cli/zorva/session_queue.h"
#include "cli/zorva/terminal.h"
#include "json/value.h"
#include "zorva/http.h"
#include "zorva/recordio.h"

namespace cli::cluster {

// Where a session reads and writes: the program's standard descriptors and terminal, or what a
// test puts in their place. The descriptors stay open for as long as the session lives.
struct SessionIo {
  int stdin_fd = 0;
  int stdout_fd = 1;
  int stderr_fd = 2;
  std::shared_ptr<Terminal> terminal;
  // The write(2) the output goes through; it may write less than it is asked to.
  ssize_t (*write_some)(int fd, const void* data, std::size_t size) = ::write;
};

// The program's own standard input, output, error and terminal.
SessionIo standard_session_io();

// Whether this process has started session workers. They are detached and may still run when the
// program ends, so the program must then end without running static destructors under them.
bool session_workers_started() noexcept;

// The exit status for a POSIX wait-status word: 128 plus the signal number when a signal ended
// the process, else its exit code.
int exit_status_from_wait_status(int word);

class Session : public std::enable_shared_from_this<Session> {
 public:
  static constexpr int HEARTBEAT_INTERVAL = 30;
  static constexpr std::int64_t HEARTBEAT_INTERVAL_NANOSECONDS =
      std::int64_t{HEARTBEAT_INTERVAL} * 1000000000;

  using Operation = void (Session::*)();
  // A record of the input stream, or std::nullopt: the end marker.
  using InputItem = std::optional<std::string>;

  Session(std::string agent_url, json::Value container_id, std::shared_ptr<const Config> config,
          SessionIo io);

  std::string agent_url;
  json::Value container_id;
  zorva::Encoder<AgentMessage> encoder{serialize_record};
  // Used by the output-stream reader alone.
  OutputStreamDecoder output_decoder;
  // Both queues are bounded, so a fast producer waits for a slow consumer and memory stays flat:
  // the standard-input reader waits for the upload, and the output-stream reader stops reading
  // the agent's stream (so TCP slows the agent down) while the printer is behind. Control
  // records and end markers go in with put_urgent(): the heartbeat and the main thread never
  // wait. The output queue also bounds the bytes of its items, counting the one being printed:
  // a large item goes in only once the output before it has been written, so the reader does not
  // read on meanwhile.
  static constexpr std::size_t INPUT_QUEUE_CAPACITY = 64;
  static constexpr std::size_t OUTPUT_QUEUE_CAPACITY = 64;
  static constexpr std::size_t OUTPUT_QUEUE_BYTES = 4 << 20;
  // Wakes the input upload, which waits for records without blocking its transfer (so that it
  // notices an answer that comes before the input has ended), whenever a record is queued.
  std::shared_ptr<::transport::BodyWaker> input_waker = std::make_shared<::transport::BodyWaker>();
  SessionQueue<InputItem> input_queue{INPUT_QUEUE_CAPACITY,
                                      [waker = input_waker] { waker->wake(); }};
  // An output item to print, or std::nullopt: the user detached, write the new line and stop.
  SessionQueue<std::optional<OutputItem>> output_queue{
      OUTPUT_QUEUE_CAPACITY, OUTPUT_QUEUE_BYTES,
      [](const std::optional<OutputItem>& item) { return item ? item->data.size() : 0; }};
  SessionEvent attach_input_event;
  SessionEvent print_output_event;
  SessionEvent exit_event;
  std::string cmd;
  std::vector<std::string> args;
  bool interactive = false;
  bool tty = false;
  Operation output_thread_entry_point = nullptr;
  std::shared_ptr<const Config> config;
  bool supports_exit_sequence = false;
  std::string exit_sequence = "\x10\x11";
  std::atomic<bool> exit_sequence_detected{false};
  SessionIo io;

  // Runs the session on the calling (main) thread until it ends; raises a worker's failure.
  void _run();
  // The exit status of the process in `container_id`, asked of the agent.
  int _wait();
  void _thread_wrapper(Operation func);
  void _start_threads();
  // Queues a terminal-size record: `dimensions` (rows, columns), or the size "stty size" reports.
  void _window_resize(std::optional<std::pair<long, long>> dimensions = std::nullopt);

  // The output side.
  void _attach_container_output();
  void _launch_nested_container_session();
  void _process_output_stream(zorva::Response& response);
  void _output_thread();

  // The input side.
  void _attach_container_input();
  std::string _detect_exit_sequence(std::string chunk);
  // After a detach, on the standard-input reader: has the printer write what it already holds,
  // then "\r\n", and end the wait. Taking effect never depends on the agent answering anything.
  void _detach_step();
  void _input_thread();
  void _heartbeat_thread();

  // The failure that ends the session: the first one stored is kept.
  void store_exception(std::exception_ptr error);
  std::exception_ptr exception();

 private:
  // Waits on `exit_event`, doing the SIGWINCH work on this thread when `resize_fd` is given.
  void wait_for_exit(std::optional<int> resize_fd);
  ::transport::BodyProducer _initial_input_streamer();
  // Writes the "\r\n" that ends a detach, once, whoever gets there first.
  void write_detach_newline();
  ::transport::BodyProducer _input_streamer();

  std::once_flag detach_once_;
  std::atomic<bool> detach_newline_written_{false};
  // Set once the input upload's body is over: it took the end marker, the answer came first, or
  // the upload failed after a detach.
  SessionEvent upload_body_ended_;
  std::mutex exception_mutex_;
  std::exception_ptr exception_;
};

}  // namespace cli::cluster
