// The standard-input reader and its detach detection, on a pipe the test types into; the input
// uploader against an agent whose bytes the test shapes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cli/util/exceptions.h"
#include "cli/zorva/session.h"
#include "json/access.h"
#include "testing/config_file.h"
#include "testing/raw_http_server.h"
#include "testing/temp_dir.h"
#include "zorva/base64.h"

namespace cli::cluster {
namespace {

using namespace std::chrono_literals;

// What the reader queued: the bytes of each data record ("" for the end-of-input record), then
// "<end>" for the end marker; and whether it saw the user detach.
std::pair<std::vector<std::string>, bool> read_session_input(
    bool detection, const std::vector<std::string>& typed) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  auto session =
      std::make_shared<Session>("http://127.0.0.1:1/api/v1", json::parse(R"({"value": "c1"})"),
                                nullptr, SessionIo{fds[0], -1, -1, nullptr});
  session->supports_exit_sequence = detection;
  std::thread reader([session] { session->_input_thread(); });
  for (const std::string& bytes : typed) {
    EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    std::this_thread::sleep_for(50ms);  // one read per piece
  }
  close(fds[1]);
  reader.join();
  close(fds[0]);

  std::vector<std::string> items;
  zorva::Decoder<json::Value> decoder(
      [](std::string_view payload) { return json::parse(std::string(payload)); });
  for (;;) {
    Session::InputItem item = session->input_queue.get();
    if (!item) break;
    for (json::Value& record : decoder.decode(*item)) {
      auto io = json::find(*json::find(*record, "attach_container_input"), "process_io");
      auto data = json::find(*json::find(*io, "data"), "data");
      items.push_back(zorva::base64_decode(json::as_text(*data, "data")));
    }
  }
  items.push_back("<end>");
  return {items, session->exit_sequence_detected.load()};
}

TEST(StandardInputReader, DetachSequence) {
  struct Case {
    bool detection;
    std::vector<std::string> typed;
    std::vector<std::string> queued;
    bool detached;
  } cases[] = {
      {true, {"\x10\x11"}, {"", "<end>"}, true},
      {true,
       {"ab\x10\x11"
        "cd"},
       {"", "<end>"},
       true},
      {true, {"ab\x10", "\x11"}, {"", "<end>"}, true},
      {true,
       {"ab\x10", "cd"},
       {"ab\x10"
        "c",
        "d", "", "<end>"},
       false},
      {true, {"\x10", "\x10", "\x11"}, {"", "<end>"}, true},
      {true, {"\x11", "x"}, {"\x11", "x", "", "<end>"}, false},
      {true, {"a\x10"}, {"a\x10", "", "<end>"}, false},  // input ends after a lone Ctrl-P
      {false, {"\x10\x11"}, {"\x10\x11", "", "<end>"}, false},
      {false, {}, {"", "<end>"}, false},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& t : c.typed) shown += "[" + t + "]";
    auto [queued, detached] = read_session_input(c.detection, c.typed);
    EXPECT_EQ(queued, c.queued) << shown;
    EXPECT_EQ(detached, c.detached) << shown;
  }
}

// ---------------------------------------------------------------------------------------------
// The input uploader alone, on a session whose input queue the test fills.

using testing_support::RawConnection;
using testing_support::RawHttpServer;
using testing_support::Signal;

constexpr const char* ANSWER_HEAD =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n";
// The end of a chunked body: the last chunk after the end of the one before it.
constexpr const char* BODY_END = "\r\n0\r\n\r\n";

class InputUploader : public ::testing::Test {
 protected:
  // A session whose agent is `agent`, with its output attached, so that the uploader starts.
  std::shared_ptr<Session> session(const RawHttpServer& agent) {
    auto config = std::make_shared<const Config>(testing_support::config_from(dir_, ""));
    auto s = std::make_shared<Session>(agent.url() + "/api/v1", json::parse(R"({"value": "c1"})"),
                                       config, SessionIo{-1, -1, -1, nullptr});
    s->attach_input_event.set();
    return s;
  }

  // How _attach_container_input ended: "returned", or the text of what it threw.
  static std::string upload(Session& s) {
    try {
      s._attach_container_input();
      return "returned";
    } catch (const CLIException& e) {
      return e.what();
    } catch (const std::exception& e) {
      return std::string("not a CLIException: ") + e.what();
    }
  }

  // Answers the probe (the first connection) once its body has ended.
  static bool probe(RawConnection& connection, int& connections) {
    if (connections++ > 0) return false;
    connection.read_until(BODY_END);
    connection.send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    return true;
  }

  testing_support::TempDir dir_;
};

// The agent answers the upload before its end. What was queued then and could not be sent is
// typed input that is lost: that is reported; a control record left behind is not.
TEST_F(InputUploader, AnswerBeforeTheEndReportsOnlyTypedInputLeftUnsent) {
  enum class Left { NOTHING, CONTROL_RECORD, DATA_RECORD };
  const struct {
    Left left;
    std::string outcome;
  } cases[] = {
      {Left::NOTHING, "returned"},
      {Left::CONTROL_RECORD, "returned"},
      {Left::DATA_RECORD,
       "The agent ended the input stream early; the input typed since could not be sent"},
  };
  for (const auto& c : cases) {
    Signal body_ended, queued;
    int connections = 0;
    // The head of the answer comes at once, its body only once the test has queued what is left:
    // the upload's body has ended by then, so that stays in the queue.
    RawHttpServer agent([&](RawConnection& connection) {
      if (probe(connection, connections)) return;
      connection.read_head();
      connection.send(ANSWER_HEAD);
      connection.read_until(BODY_END);
      body_ended.set();
      queued.wait();
      connection.send("{}");
    });
    std::shared_ptr<Session> s = session(agent);
    std::string outcome;
    std::thread uploader([&] { outcome = upload(*s); });
    EXPECT_TRUE(body_ended.wait(std::chrono::seconds(10)));
    if (c.left == Left::CONTROL_RECORD) {
      s->input_queue.put_urgent(s->encoder.encode(heartbeat_record(1)));
    } else if (c.left == Left::DATA_RECORD) {
      s->input_queue.put(s->encoder.encode(stdin_data_record("typed")));
    }
    queued.set();
    uploader.join();
    EXPECT_EQ(outcome, c.outcome) << static_cast<int>(c.left);
    EXPECT_EQ(agent.handler_error(), "");
  }
}

// A connection the agent drops without an answer once the whole input has been sent: that is the
// upload's failure, and it ends the session.
TEST_F(InputUploader, UploadDroppedAfterTheEndOfTheInputFailsTheSession) {
  int connections = 0;
  RawHttpServer agent([&](RawConnection& connection) {
    if (probe(connection, connections)) return;
    connection.read_until(BODY_END);
    // The connection closes without an answer.
  });
  std::shared_ptr<Session> s = session(agent);
  s->input_queue.put(s->encoder.encode(stdin_data_record("typed")));
  s->input_queue.put_urgent(s->encoder.encode(stdin_data_record("")));
  s->input_queue.put_urgent(std::nullopt);
  EXPECT_EQ(upload(*s), "not a CLIException: Request failed: Empty reply from server");
  EXPECT_EQ(agent.handler_error(), "");
}

}  // namespace
}  // namespace cli::cluster
