/*
 * Feeds ReplyCheck the bytes a ZooKeeper client would send and the replies a server might return,
 * then compares the reason for each refusal word for word, with "" meaning accepted. No socket is
 * involved: messages are built in memory with the jute helpers. The tests run each reply through
 * the same three checks in turn, on a ReplyCheck that has already seen the client's handshake
 * request. Two tests walk tables of cases, and the last one varies how the sent bytes are cut up.
 */
#include "cli/util/zookeeper_reply_check.h"

#include <gtest/gtest.h>
#include <zookeeper/proto.h>
#include <zookeeper/zookeeper.h>

#include <optional>
#include <vector>

#include "testing/jute_records.h"

namespace cli {
namespace {

namespace jute = testing_support::jute;

constexpr std::int32_t PING_XID = -2;

// The two values that tie a reply to its request: the xid matches them, and the type decides which
// record and which size bound the reply is held to.
struct Request {
  std::int32_t xid;
  std::int32_t type;
};

// The client's request, as it sends it: length, xid, type, then a path and the watch flag.
std::string request_bytes(const Request& request) {
  // A ping gets the same path and flag as the other requests. That does no harm here, because the
  // check notes a request's xid and type and merely counts off the bytes of its body.
  return jute::frame(jute::int32(request.xid) + jute::int32(request.type) +
                     jute::string("/zorva/json.info_1") + std::string(1, '\0'));
}

// The session handshake that the client sends first (45 bytes after the length).
const std::string HANDSHAKE_REQUEST = jute::frame(std::string(45, '\0'));

// The answer without its length prefix, 37 bytes by default: 4 + 4 + 8, then 4 + 16 for the
// password and 1 for the read-only flag. The declared password length and the bytes really present
// are separate arguments so that a case can make them disagree.
std::string handshake(std::int32_t password_length = 16, std::size_t password = 16) {
  return jute::int32(0) + jute::int32(15000) + jute::int64(0x5a) +
         jute::buffer(password_length, std::string(password, '\0')) + std::string(1, '\0');
}

// A nonzero `error` marks the request as failed, and the check then ignores whatever `body` holds.
std::string reply(std::int32_t xid, const std::string& body, std::int32_t error = 0) {
  return jute::reply_header(xid, error) + body;
}

// Why the check refuses a message that the server sends, "" when it lets the client read it:
// the checks of its length, its head and the whole of it, in the order the guard makes them.
std::string refusal(ReplyCheck& check, const std::string& body,
                    std::optional<std::int32_t> prefix = std::nullopt) {
  // A given prefix stands in for the body's real size, so a huge reply can be claimed without
  // building it.
  const std::int32_t length = prefix.value_or(static_cast<std::int32_t>(body.size()));
  std::string reason = check.check_length(length);
  if (reason.empty()) reason = check.check_head(length, body.substr(0, ReplyCheck::HEAD_BYTES));
  // Reached with no reason only if both earlier checks passed. This call changes the check: an
  // accepted reply completes its request, so sending the same reply again is refused.
  return reason.empty() ? check.check_reply(body) : reason;
}

// A check past the session handshake, with `requests` sent.
ReplyCheck after_handshake(const std::vector<Request>& requests) {
  ReplyCheck check;
  // The handshake has to come first in both directions, since the check takes the first message
  // sent and the first reply for it.
  check.sent(HANDSHAKE_REQUEST);
  check.check_reply(handshake());
  // The order matters: with xids 1 and 2 sent, a reply to 2 is refused while 1 is still pending.
  for (const auto& request : requests) check.sent(request_bytes(request));
  return check;
}

TEST(ZookeeperReplyCheck, TakesOnlyAHandshakeAnswerThatTheClientCanCopy) {
  struct Case {
    std::string name;
    std::string answer;
    std::string reason;
  };
  const std::string malformed = "the server's answer to the session handshake is malformed: ";
  // Dropping the flag leaves 36 bytes, which is accepted, and one byte more than 37 is refused.
  // The last case keeps the total at 37, so its refusal can come only from the declared password
  // length of 100.
  const Case cases[] = {
      {"with the read-only flag", handshake(), ""},
      {"of an older server, without the flag", handshake().substr(0, 36), ""},
      {"cut short", handshake().substr(0, 20),
       malformed + "it is 20 bytes long where 36 or 37 are expected"},
      {"longer than the client copies", handshake() + "x",
       malformed + "it is 38 bytes long where 36 or 37 are expected"},
      {"with a password that is not 16 bytes", handshake(100, 16),
       malformed + "its password has the length 100 where 16 is expected"},
  };
  for (const auto& c : cases) {
    // A ReplyCheck follows a single connection, so each case starts with a new one.
    ReplyCheck check;
    check.sent(HANDSHAKE_REQUEST);
    EXPECT_EQ(refusal(check, c.answer), c.reason) << c.name;
  }
}

TEST(ZookeeperReplyCheck, LetsTheClientReadOnlyRepliesThatHoldWhatTheyClaim) {
  struct Case {
    std::string name;
    std::vector<Request> requests;
    std::string reply;
    std::string reason;
    std::optional<std::int32_t> prefix = std::nullopt;  // when the length prefix lies
  };
  // The status record takes 68 bytes, which is the number that the malformed-data reason below
  // reports as remaining.
  const std::string status = jute::stat(2);
  const std::string data = jute::buffer("{}") + status;
  // The sizes sit on the edges of the bounds. 1049600 is 1048576 + 1024, and 33554432 is 32 << 20,
  // granted to a list of children but not to a failed request for one. The oversized entry claims
  // 16 + 4 + 1048577 + 68 = 1048665 bytes, which is under 1049600, so it is the data length in its
  // head that gets it refused. At the list's own bound the short body still passes, because the
  // last check sees the body and not the claimed prefix.
  const Case cases[] = {
      {"a whole reply to getData", {{1, ZOO_GETDATA_OP}}, reply(1, data), ""},
      {"a length prefix past the bound",
       {{1, ZOO_GETDATA_OP}},
       reply(1, data),
       "the server sent a reply of 2147483647 bytes, more than the 1049600 accepted",
       INT32_MAX},
      {"a list of children at its own bound",
       {{1, ZOO_GETCHILDREN_OP}},
       reply(1, jute::strings({"json.info_1"})),
       "",
       33554432},
      {"a list of children past its own bound",
       {{1, ZOO_GETCHILDREN_OP}},
       reply(1, jute::strings({"json.info_1"})),
       "the server sent a reply of 33554433 bytes, more than the 33554432 accepted",
       33554433},
      {"a failed request's reply past the bound",
       {{1, ZOO_GETCHILDREN_OP}},
       reply(1, "", ZNONODE),
       "the server sent a reply of 1049601 bytes, more than the 1049600 accepted",
       1049601},
      {"a reply that carries more data than an entry is read with",
       {{1, ZOO_GETDATA_OP}},
       reply(1, jute::int32(1048577)),
       "the node holds 1048577 bytes, more than the 1048576 that are read",
       16 + 4 + 1048577 + 68},
      {"a data length past an entry's that the reply does not carry",
       {{1, ZOO_GETDATA_OP}},
       reply(1, jute::int32(2000000) + status),
       "the server's reply to getData is malformed: its data needs 2000000 bytes where 68 remain"},
      {"a negative length prefix",
       {{1, ZOO_GETDATA_OP}},
       reply(1, data),
       "the server sent a reply of -1 bytes, too short for its header",
       -1},
      {"null data", {{1, ZOO_GETDATA_OP}}, reply(1, jute::int32(-1) + status), ""},
      {"data length below -1",
       {{1, ZOO_GETDATA_OP}},
       reply(1, jute::int32(-2) + status),
       "the server's reply to getData is malformed: its data has the length -2"},
      {"a reply to the second request before the first",
       {{1, ZOO_GETDATA_OP}, {2, ZOO_GETDATA_OP}},
       reply(2, data),
       "the server sent a reply to no request"},
      {"a ping's reply while a request waits",
       {{1, ZOO_GETDATA_OP}, {PING_XID, ZOO_PING_OP}},
       reply(PING_XID, ""),
       ""},
      {"a reply that overtakes a pending ping",
       {{PING_XID, ZOO_PING_OP}, {1, ZOO_GETDATA_OP}},
       reply(1, data),
       ""},
      {"a ping's reply to no ping",
       {{1, ZOO_GETDATA_OP}},
       reply(PING_XID, ""),
       "the server sent a reply to no request"},
      {"a failed request, whose body the client never reads",
       {{1, ZOO_GETDATA_OP}},
       reply(1, jute::int32(1000), ZNONODE),
       ""},
      {"names and status",
       {{1, ZOO_GETCHILDREN2_OP}},
       reply(1, jute::strings({"json.info_1", "log"}) + status),
       ""},
      {"a negative count of names",
       {{1, ZOO_GETCHILDREN2_OP}},
       reply(1, jute::int32(-3) + status),
       "the server's reply to getChildren2 is malformed: its list of names has the count -3"},
      {"a watch event whose path runs past the end",
       {},
       reply(-1, jute::int32(3) + jute::int32(3) + jute::buffer(50, "/zo")),
       "the server's watch event is malformed: its path needs 50 bytes where 3 remain"},
      {"a reply to an operation that the check does not know",
       {{1, ZOO_SETDATA_OP}},
       reply(1, status),
       "the server answered a request that this client does not check (operation 5)"},
  };
  for (const auto& c : cases) {
    ReplyCheck check = after_handshake(c.requests);
    EXPECT_EQ(refusal(check, c.reply, c.prefix), c.reason) << c.name;
  }
}

// The client's bytes arrive here as its send() calls took them: in pieces of any size.
TEST(ZookeeperReplyCheck, FollowsRequestsSentInPiecesOfAnySize) {
  // All requests go out before the first reply is read, so the check must keep them pending
  // through the handshake's answer.
  const std::string sent = HANDSHAKE_REQUEST + request_bytes({1, ZOO_GETDATA_OP}) +
                           request_bytes({PING_XID, ZOO_PING_OP}) +
                           request_bytes({2, ZOO_GETDATA_OP});
  // The handshake request is 49 bytes with its prefix. Pieces of 1 and 3 split the 4-byte length
  // fields, and the 17th piece of 3 holds the handshake's last byte and the first two of the next
  // request. The last size delivers all four messages in one call.
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, sent.size()}) {
    ReplyCheck check;
    // substr shortens the final piece when the total is not a multiple of `piece`.
    for (std::size_t at = 0; at < sent.size(); at += piece) check.sent(sent.substr(at, piece));
    EXPECT_EQ(refusal(check, handshake()), "") << piece;
    // The ping was sent after request 1 but is answered before it: pings are matched apart from
    // the order that the other requests must keep.
    EXPECT_EQ(refusal(check, reply(PING_XID, "")), "") << piece;
    EXPECT_EQ(refusal(check, reply(1, jute::buffer("{}") + jute::stat(2))), "") << piece;
    EXPECT_EQ(refusal(check, reply(2, jute::buffer("{}") + jute::stat(2))), "") << piece;
    // Every request has had its reply: another one answers nothing.
    EXPECT_EQ(refusal(check, reply(2, jute::buffer("{}") + jute::stat(2))),
              "the server sent a reply to no request")
        << piece;
  }
}

}  // namespace
}  // namespace cli
