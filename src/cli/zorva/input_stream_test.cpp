// The standard-input reader and its detach detection, on a pipe the test types into.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "cli/zorva/session.h"
#include "json/access.h"
#include "zorva/base64.h"

namespace cli::zorva {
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
  ::zorva::Decoder<json::Value> decoder(
      [](std::string_view payload) { return json::parse(std::string(payload)); });
  for (;;) {
    Session::InputItem item = session->input_queue.get();
    if (!item) break;
    for (json::Value& record : decoder.decode(*item)) {
      auto io = json::find(*json::find(*record, "attach_container_input"), "process_io");
      auto data = json::find(*json::find(*io, "data"), "data");
      items.push_back(::zorva::base64_decode(json::as_text(*data, "data")));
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

}  // namespace
}  // namespace cli::zorva
