#include "cli/zorva/agent_messages.h"

#include <gtest/gtest.h>

#include "json/writer.h"

namespace cli::cluster {
namespace {

// A container id of the master's, with a member the session does not know about.
json::Value task_container() { return json::parse(R"({"value": "c-\u00e9", "extra": 1})"); }

TEST(AgentMessages, RequestBodiesEscapeNonAscii) {
  json::Value nested = nested_container_id(task_container(), "u-1");
  EXPECT_EQ(json::dumps(*nested, false),
            "{\"parent\": {\"value\": \"c-\xc3\xa9\", \"extra\": 1}, "
            "\"value\": \"u-1\"}");
  // With no arguments and no terminal, the command is still listed as its own first argument and
  // the "container" member is absent altogether.
  EXPECT_EQ(launch_nested_container_session(nested, "ls", {}, false).text(true),
            R"({"type": "LAUNCH_NESTED_CONTAINER_SESSION", "launch_nested_container_session": )"
            R"({"container_id": {"parent": {"value": "c-\u00e9", "extra": 1}, "value": "u-1"}, )"
            R"("command": {"value": "ls", "arguments": ["ls"], "shell": false}}})");
  // The terminal variant adds "container" with an empty tty_info. The non-ASCII command is escaped
  // in both places where it appears.
  EXPECT_EQ(
      launch_nested_container_session(task_container(), "b\xc3\xa4sh", {"-c", "exit 10"}, true)
          .text(true),
      R"({"type": "LAUNCH_NESTED_CONTAINER_SESSION", "launch_nested_container_session": )"
      R"({"container_id": {"value": "c-\u00e9", "extra": 1}, "command": {"value": "b\u00e4sh", )"
      R"("arguments": ["b\u00e4sh", "-c", "exit 10"], "shell": false}, )"
      R"("container": {"type": "ZORVA", "tty_info": {}}}})");
  EXPECT_EQ(attach_container_output(task_container()).text(true),
            R"({"type": "ATTACH_CONTAINER_OUTPUT", "attach_container_output": )"
            R"({"container_id": {"value": "c-\u00e9", "extra": 1}}})");
  EXPECT_EQ(wait_container(task_container()).text(true),
            R"({"type": "WAIT_CONTAINER", "wait_container": )"
            R"({"container_id": {"value": "c-\u00e9", "extra": 1}}})");
}

TEST(AgentMessages, InputRecordsKeepUtf8) {
  EXPECT_EQ(serialize_record(container_id_record(task_container())),
            "{\"type\": \"ATTACH_CONTAINER_INPUT\", \"attach_container_input\": {\"type\": "
            "\"CONTAINER_ID\", \"container_id\": {\"value\": \"c-\xc3\xa9\", \"extra\": 1}}}");
  // The length is given because the zero byte would otherwise end the string after one byte. The
  // bytes ff 00 0a encode to "/wAK", though ff is not valid UTF-8.
  EXPECT_EQ(
      serialize_record(stdin_data_record(std::string("\xff\x00\n", 3))),
      R"({"type": "ATTACH_CONTAINER_INPUT", "attach_container_input": {"type": "PROCESS_IO", )"
      R"("process_io": {"type": "DATA", "data": {"type": "STDIN", "data": "/wAK"}}}})");
  // The end-of-input record keeps the full structure with an empty "data" string; the member is
  // not left out.
  EXPECT_EQ(
      serialize_record(stdin_data_record("")),
      R"({"type": "ATTACH_CONTAINER_INPUT", "attach_container_input": {"type": "PROCESS_IO", )"
      R"("process_io": {"type": "DATA", "data": {"type": "STDIN", "data": ""}}}})");
  // 30 seconds in nanoseconds exceeds the 32-bit range, so this also checks that the interval is
  // not cut short on the way.
  EXPECT_EQ(
      serialize_record(heartbeat_record(30000000000)),
      R"({"type": "ATTACH_CONTAINER_INPUT", "attach_container_input": {"type": "PROCESS_IO", )"
      R"("process_io": {"type": "CONTROL", "control": {"type": "HEARTBEAT", "heartbeat": )"
      R"({"interval": {"nanoseconds": 30000000000}}}}}})");
  // Rows come before columns, in the parameters as in the JSON; swapping two integers would
  // compile without complaint.
  EXPECT_EQ(
      serialize_record(tty_info_record(24, 80)),
      R"({"type": "ATTACH_CONTAINER_INPUT", "attach_container_input": {"type": "PROCESS_IO", )"
      R"("process_io": {"type": "CONTROL", "control": {"type": "TTY_INFO", "tty_info": )"
      R"({"window_size": {"rows": 24, "columns": 80}}}}}})");
}

}  // namespace
}  // namespace cli::cluster
