#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/answer_sequence.h"

namespace testing_support {

// What the fake agent saw of one POST to its API.
struct AgentRequest {
  std::string type;  // the message type of the body, or "ATTACH_CONTAINER_INPUT"
  std::string target;
  httplib::Headers headers;
  std::string body;                  // a body sent whole
  std::vector<std::string> chunks;   // a chunked body, one entry per HTTP chunk
  std::vector<std::string> records;  // the RecordIO payloads of a chunked body, in order
  bool complete = false;             // the whole body has arrived
  bool answered_early = false;       // answered before its body had ended

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// A RecordIO record around `payload`.
std::string framed(const std::string& payload);
// A framed DATA record of the output stream carrying `bytes` as "STDOUT" or "STDERR".
std::string output_record(const std::string& stream, const std::string& bytes);

// What the fake agent answers.
struct AgentScript {
  // The answer to LAUNCH_NESTED_CONTAINER_SESSION and ATTACH_CONTAINER_OUTPUT: a status, the
  // body of an unsuccessful one, and the pieces of a successful stream (more may be pushed).
  int output_status = 200;
  std::string output_error_body;
  std::vector<std::string> output_pieces;
  // Whether the stream ends once its pieces are sent; otherwise it waits for push_output(),
  // end_output() or abort_output().
  bool end_after_pieces = true;
  // Every input byte goes back as STDOUT output; the end-of-input record ends the stream.
  bool echo_input = false;
  int probe_status = 200;
  int upload_status = 200;
  // Faults: the output request, or the input probe, is accepted but never answered (the probe
  // until release_probe()); the input upload is answered (with `upload_status`) after this many
  // records, the rest left unread.
  bool hold_output_request = false;
  bool hold_probe = false;
  std::optional<std::size_t> answer_upload_after_records;
  int wait_status_code = 200;
  std::string wait_body = R"({"type": "WAIT_CONTAINER", "wait_container": {"exit_status": 0}})";
  // The answers to GET /containers, one per read, the last one repeating.
  std::vector<std::string> containers = {"[]"};
};

// An agent on a loopback port that plays the session side of the agent's API: it answers the
// output request with a scripted stream, the input requests with scripted statuses (optionally
// echoing the input as output), and WAIT_CONTAINER with a scripted wait-status word. It records
// every request, header, chunk and record. Its "containers" endpoint gives scripted lists.
class FakeAgent {
 public:
  explicit FakeAgent(AgentScript script = {});
  ~FakeAgent();
  FakeAgent(const FakeAgent&) = delete;
  FakeAgent& operator=(const FakeAgent&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // A master's "slaves" answer that lists this agent alone, as "a1".
  std::string slaves_answer() const;

  void set_wait_status(int word);
  void push_output(const std::string& piece);
  void end_output();
  // Drops the output connection without ending the chunked body.
  void abort_output();
  // Answers the input probe that `hold_probe` holds.
  void release_probe();

  // The GET requests of "containers" received so far.
  std::size_t container_reads() const;
  std::vector<AgentRequest> requests() const;
  std::vector<AgentRequest> requests_of(const std::string& type) const;
  // Waits, at most `bound`, until `ready` holds for the requests seen so far.
  bool wait_for(const std::function<bool(const std::vector<AgentRequest>&)>& ready,
                std::chrono::milliseconds bound = std::chrono::seconds(10)) const;

 private:
  void handle(const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader& reader);
  void handle_input(std::size_t index, bool upload, const httplib::ContentReader& reader);
  // Holds a request unanswered until the agent stops, or until `*released` holds.
  void hold(const bool* released = nullptr);
  void stream_output(httplib::Response& res);

  enum class End { OPEN, DONE, ABORT };

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  AgentScript script_;
  AnswerSequence containers_;
  std::size_t container_reads_ = 0;
  std::vector<AgentRequest> requests_;
  std::deque<std::string> pending_output_;
  End output_end_ = End::OPEN;
  int input_requests_ = 0;
  bool probe_released_ = false;
  bool stopping_ = false;

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace testing_support
