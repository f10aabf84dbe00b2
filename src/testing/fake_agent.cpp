/*
 * Runs an HTTP server on its own thread and answers from a script, while the test's thread changes
 * that script and inspects what has arrived. Handlers append to the request list and take output
 * pieces from a queue; the test pushes pieces, ends the stream or releases a held request. One
 * mutex guards this shared state, and a condition variable is notified after changes that a waiter
 * may depend on. The mutex is not recursive, so helpers that lock it are called with it free.
 * Destruction first wakes the waiting handlers, then stops the server and joins its thread.
 */
#include "testing/fake_agent.h"

#include <stdexcept>

#include "json/access.h"
#include "json/value.h"
#include "zorva/base64.h"
#include "zorva/recordio.h"

namespace testing_support {
namespace {

// No stream in a test waits longer than this for its next piece.
constexpr auto STREAM_BOUND = std::chrono::seconds(20);

// Parsing and lookup errors become an empty type, so a malformed body is still recorded; handle()
// then answers it like an output request, since it is not WAIT_CONTAINER.
std::string message_type(const std::string& text) {
  try {
    json::Value message = json::parse(std::string(text));
    if (auto type = json::find(*message, "type")) return std::string(json::as_text(*type, "type"));
  } catch (const std::exception&) {
  }
  return "";
}

// The bytes of a STDIN data record, or nothing for any other record.
std::optional<std::string> stdin_bytes(const std::string& record) {
  json::Value message = json::parse(std::string(record));
  auto input = json::find(*message, "attach_container_input");
  auto process_io = input ? json::find(*input, "process_io") : std::nullopt;
  auto data = process_io ? json::find(*process_io, "data") : std::nullopt;
  auto bytes = data ? json::find(*data, "data") : std::nullopt;
  // Nothing and an empty string differ here: a record without these fields is skipped by the echo,
  // while one with empty data marks the end of the input.
  if (!bytes) return std::nullopt;
  return zorva::base64_decode(json::as_text(*bytes, "data"));
}

}  // namespace

std::string framed(const std::string& payload) { return zorva::frame_record(payload); }

// For "STDOUT" and the bytes "hi" the payload is {"type": "DATA", "data": {"type": "STDOUT",
// "data": "aGk="}}. The bytes may be anything thanks to base64, but the stream name is inserted
// without JSON escaping.
std::string output_record(const std::string& stream, const std::string& bytes) {
  return framed(R"({"type": "DATA", "data": {"type": ")" + stream + R"(", "data": ")" +
                zorva::base64_encode(bytes) + "\"}}");
}

// The containers answers are built from script_, not from the moved-from parameter; this relies on
// script_ being declared before containers_.
FakeAgent::FakeAgent(AgentScript script)
    : script_(std::move(script)), containers_(script_.containers) {
  pending_output_.assign(script_.output_pieces.begin(), script_.output_pieces.end());
  // With echo on, the stream stays open after the scripted pieces, because the output still to
  // come depends on the input. Without it, an empty list of pieces gives a successful stream that
  // ends at once.
  if (script_.end_after_pieces && !script_.echo_input) output_end_ = End::DONE;
  server_.Post("/api/v1",
               [this](const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader& reader) { handle(req, res, reader); });
  server_.Get("/containers", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    ++container_reads_;
    res.set_content(containers_.next(), "application/json");
  });
  server_.set_read_timeout(30, 0);
  // Each connection serves one request, so bytes left unread after an early answer are not taken
  // for the next request.
  server_.set_keep_alive_max_count(1);
  // Binding happens before the thread starts, so the port is known by the time address() can be
  // called.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake agent: no free port");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The server's stop() acts only once it is running. Without this wait, an agent destroyed right
  // after its construction could miss the stop and block in join().
  while (!server_.is_running()) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("agent did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

FakeAgent::~FakeAgent() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so that a handler between checking its condition and going to sleep
    // cannot miss the wake-up. It must precede the join, since the listening thread ends only
    // after its handlers have returned.
    stopping_ = true;
  }
  changed_.notify_all();
  server_.stop();
  thread_.join();
}

void FakeAgent::set_wait_status(int word) {
  std::lock_guard lock(mutex_);
  script_.wait_body = R"({"type": "WAIT_CONTAINER", "wait_container": {"exit_status": )" +
                      std::to_string(word) + "}}";
}

void FakeAgent::push_output(const std::string& piece) {
  {
    std::lock_guard lock(mutex_);
    pending_output_.push_back(piece);
  }
  changed_.notify_all();
}

void FakeAgent::end_output() {
  {
    std::lock_guard lock(mutex_);
    // An abort already asked for is kept, whereas abort_output() overrides a normal end. Pieces
    // still queued are sent before either takes effect.
    if (output_end_ == End::OPEN) output_end_ = End::DONE;
  }
  changed_.notify_all();
}

void FakeAgent::abort_output() {
  {
    std::lock_guard lock(mutex_);
    output_end_ = End::ABORT;
  }
  changed_.notify_all();
}

void FakeAgent::release_probe() {
  {
    std::lock_guard lock(mutex_);
    probe_released_ = true;
  }
  changed_.notify_all();
}

std::string FakeAgent::slaves_answer() const {
  return R"({"slaves": [{"id": "a1", "pid": "slave(1)@)" + address() + R"(", "active": true}]})";
}

std::size_t FakeAgent::container_reads() const {
  std::lock_guard lock(mutex_);
  return container_reads_;
}

std::vector<AgentRequest> FakeAgent::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<AgentRequest> FakeAgent::requests_of(const std::string& type) const {
  std::vector<AgentRequest> found;
  // requests() returns a copy, so moving entries out of it leaves the agent's own list whole.
  for (AgentRequest& r : requests()) {
    if (r.type == type) found.push_back(std::move(r));
  }
  return found;
}

bool FakeAgent::wait_for(const std::function<bool(const std::vector<AgentRequest>&)>& ready,
                         std::chrono::milliseconds bound) const {
  std::unique_lock lock(mutex_);
  // The predicate runs with mutex_ held, on the live list. It must not call requests() or other
  // locking members, which would deadlock. The result is false if the bound passes first.
  return changed_.wait_for(lock, bound, [&] { return ready(requests_); });
}

void FakeAgent::handle(const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& reader) {
  std::size_t index;
  {
    std::lock_guard lock(mutex_);
    // The entry is addressed by index from here on, because other handlers may append to the
    // vector and move its elements while the lock is free.
    index = requests_.size();
    // Recorded before the body is read, so a test can also see a request whose body never ends;
    // `complete` tells the two apart.
    requests_.push_back({"", req.target, req.headers, "", {}, {}, false, false});
  }
  changed_.notify_all();
  if (req.get_header_value("Content-Type") == "application/recordio") {
    bool probe;
    {
      std::lock_guard lock(mutex_);
      // The first RecordIO request is taken as the probe and every later one as an upload: the
      // counter is compared with 0 before it is raised.
      probe = input_requests_++ == 0;
    }
    handle_input(index, !probe, reader);
    // The hold comes before the lock below because hold() takes mutex_ itself.
    if (probe && script_.hold_probe) hold(&probe_released_);
    std::lock_guard lock(mutex_);
    res.status = probe ? script_.probe_status : script_.upload_status;
    res.set_content("", "application/json");
    return;
  }

  std::string body;
  reader([&](const char* data, std::size_t length) {
    body.append(data, length);
    return true;
  });
  std::string type = message_type(body);
  {
    std::lock_guard lock(mutex_);
    requests_[index].type = type;
    requests_[index].body = body;
    requests_[index].complete = true;
  }
  changed_.notify_all();

  // A wait request is exempt, so it can still be answered while the output request hangs.
  if (type != "WAIT_CONTAINER" && script_.hold_output_request) hold();
  std::lock_guard lock(mutex_);
  if (type == "WAIT_CONTAINER") {
    res.status = script_.wait_status_code;
    res.set_content(script_.wait_body, "application/json");
  } else if (script_.output_status != 200) {
    res.status = script_.output_status;
    res.set_content(script_.output_error_body, "text/plain");
  } else {
    // This only installs the provider. The server calls it after this handler has returned and
    // released the lock.
    stream_output(res);
  }
}

void FakeAgent::hold(const bool* released) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return stopping_ || (released != nullptr && *released); });
}

void FakeAgent::handle_input(std::size_t index, bool upload, const httplib::ContentReader& reader) {
  // The decoder lives across all the reader's calls, so a record split between two chunks is
  // completed by the later one.
  zorva::Decoder<std::string> decoder(
      [](std::string_view payload) { return std::string(payload); });
  const std::optional<std::size_t> answer_after =
      upload ? script_.answer_upload_after_records : std::nullopt;
  reader([&](const char* data, std::size_t length) {
    std::vector<std::string> records = decoder.decode(std::string_view(data, length));
    // Echoing is done before the lock is taken, since push_output() and end_output() lock mutex_
    // themselves.
    for (const std::string& record : records) {
      if (!script_.echo_input) continue;
      if (std::optional<std::string> bytes = stdin_bytes(record)) {
        if (bytes->empty()) {
          end_output();
        } else {
          push_output(output_record("STDOUT", *bytes));
        }
      }
    }
    {
      std::lock_guard lock(mutex_);
      AgentRequest& request = requests_[index];
      request.type = "ATTACH_CONTAINER_INPUT";
      request.chunks.emplace_back(data, length);
      request.records.insert(request.records.end(), records.begin(), records.end());
      // Checked once per chunk, after the whole chunk is stored: with a limit of 2, a first chunk
      // holding 3 records leaves 3 in the list. A limit of 0 is met by the first chunk.
      if (answer_after && request.records.size() >= *answer_after) {
        request.answered_early = true;
        changed_.notify_all();
        return false;  // the rest of the body is left unread: the answer goes out now
      }
    }
    changed_.notify_all();
    return true;
  });
  {
    std::lock_guard lock(mutex_);
    requests_[index].type = "ATTACH_CONTAINER_INPUT";
    requests_[index].complete = !requests_[index].answered_early;
  }
  changed_.notify_all();
}

// Called with mutex_ held; the provider takes it again for each piece.
void FakeAgent::stream_output(httplib::Response& res) {
  res.status = 200;
  // The server calls the provider repeatedly until it reports done or returns false. Each call
  // sends at most one piece, and a piece leaves the queue for good, so two output requests would
  // share the pieces rather than each get them all.
  res.set_chunked_content_provider(
      "application/recordio", [this](std::size_t, httplib::DataSink& sink) {
        std::unique_lock lock(mutex_);
        bool woken = changed_.wait_for(lock, STREAM_BOUND, [this] {
          return stopping_ || !pending_output_.empty() || output_end_ != End::OPEN;
        });
        // Returning false drops the connection without the final chunk, which the client sees as a
        // broken stream.
        if (!woken || stopping_) return false;
        // The queue is checked before the end state: after pushing "a" and "b" and then aborting,
        // the client is still offered both before the break.
        if (!pending_output_.empty()) {
          std::string piece = std::move(pending_output_.front());
          pending_output_.pop_front();
          // Writing can block on a slow client, so the lock is released first to keep the test and
          // other handlers running.
          lock.unlock();
          return sink.write(piece.data(), piece.size());
        }
        if (output_end_ == End::ABORT) return false;
        lock.unlock();
        sink.done();
        return true;
      });
}

}  // namespace testing_support
