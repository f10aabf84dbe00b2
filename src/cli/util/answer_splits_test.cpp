// One table of answers, each read through the endpoint reader (held whole and handed to a sink)
// and through the client library's resource (streamed), with the answer written whole and split
// as a peer might: a split never changes what is read.

#include <gtest/gtest.h>

#include <mutex>

#include "cli/util/http_get.h"
#include "testing/raw_http_server.h"
#include "zorva/http.h"

namespace cli {
namespace {

using testing_support::AnswerSplit;
using testing_support::RawConnection;
using testing_support::RawHttpServer;

std::string chunk(std::string_view data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + std::string(data) + "\r\n";
}

std::string length_head(const std::string& status_line, const std::string& headers,
                        std::size_t length) {
  return status_line + "\r\n" + headers + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

// What the answers lead to once followed or asked again, and what a path that is not served gets.
const std::string FINAL_BODY = R"({"slaves": [1]})";
const std::string NOT_FOUND = "no such path";

struct Answer {
  const char* name;
  std::string head;  // every header block, interim ones included
  std::string body;
  // Outcomes: the endpoint reader holding the body; the endpoint reader handing it to a sink
  // (each attempt's pieces, the attempts separated by " | "); the resource, streamed.
  std::string held;
  std::string sunk;
  std::string resource;
};

// Serves, on one loopback port, the answer under test to the first request for /start, the final
// answer to every other request for /start or /target, and 404 to any other path, each in the
// split under test.
class SplitServer {
 public:
  SplitServer()
      : server_([this](RawConnection& connection) {
          const std::string request = connection.read_head();
          std::unique_lock lock(mutex_);
          const bool first = request.starts_with("GET /start ") && !started_;
          started_ = started_ || first;
          const bool known = request.starts_with("GET /start ") ||
                             request.starts_with("GET /target ") ||
                             request.starts_with("GET /target?");
          const std::string head =
              first   ? answer_.head
              : known ? length_head("HTTP/1.1 200 OK", "Content-Type: application/json\r\n",
                                    FINAL_BODY.size())
                      : length_head("HTTP/1.1 404 Not Found", "", NOT_FOUND.size());
          const std::string body = first ? answer_.body : known ? FINAL_BODY : NOT_FOUND;
          const AnswerSplit split = split_;
          lock.unlock();
          try {
            connection.send_split(head, body, split);
          } catch (const std::runtime_error&) {
            // The client left once it had what it wanted (the head of a redirect, say).
          }
        }) {}

  std::string url() const { return server_.url(); }
  void serve(const Answer& answer, AnswerSplit split) {
    std::lock_guard lock(mutex_);
    answer_ = answer;
    split_ = split;
    started_ = false;
  }

 private:
  std::mutex mutex_;
  Answer answer_{};
  AnswerSplit split_ = AnswerSplit::whole;
  bool started_ = false;
  RawHttpServer server_;
};

struct AttemptsSink : BodySink {
  void reset() override { attempts.emplace_back(); }
  void write(std::string_view piece) override { attempts.back().append(piece); }
  std::vector<std::string> attempts;
};

HttpGetOptions options() {
  HttpGetOptions options;
  options.timeout_seconds = 5;
  return options;
}

std::string held_outcome(const std::string& url) {
  try {
    const HttpAnswer answer = http_get(url, options());
    return "HTTP " + std::to_string(answer.status) + ": " + answer.body;
  } catch (const HttpGetError& e) {
    return std::string("failed: ") + e.what();
  }
}

std::string sunk_outcome(const std::string& url) {
  AttemptsSink sink;
  std::string outcome;
  try {
    outcome = "HTTP " + std::to_string(http_get(url, options(), sink).status) + ": ";
  } catch (const HttpGetError& e) {
    outcome = std::string("failed: ") + e.what() + ": ";
  }
  for (std::size_t i = 0; i < sink.attempts.size(); ++i) {
    outcome += (i ? " | " : "") + sink.attempts[i];
  }
  return outcome;
}

std::string resource_outcome(const std::string& url) {
  std::string body;
  try {
    const auto response = zorva::Resource(url).request(
        zorva::METHOD_GET, {.additional_headers = zorva::HeaderMap{{"Accept", "application/json"}},
                            .retry = false,
                            .stream = true});
    const std::string status = std::to_string(response->status_code());
    try {
      while (auto piece = response->next_piece()) body += *piece;
    } catch (const transport::TransportError& e) {
      return status + ": " + body + ", then failed: " + e.what();
    }
    return status + ": " + body;
  } catch (const zorva::ZorvaHTTPException& e) {
    return "raised " + std::to_string(e.status()) + ": " + e.response()->text();
  } catch (const zorva::ZorvaException& e) {
    return std::string("failed: ") + e.what();
  }
}

TEST(AnswerSplits, ASplitNeverChangesWhatIsRead) {
  SplitServer server;
  const std::string origin = server.url().substr(std::string("http:").size());
  const std::string followed = "HTTP 200: " + FINAL_BODY;
  const std::string followed_sunk = "HTTP 200:  | " + FINAL_BODY;
  const std::string followed_resource = "200: " + FINAL_BODY;
  const std::string json = R"({"slaves": [{"id": "a1", "hostname": "caf\u00e9"}]})";
  const std::string compressed = testing_support::gzip_pieces({json}).at(0);
  const std::string second_member = testing_support::gzip_pieces({"more"}).at(0);
  const std::string after_end = "The compressed answer has data after its end";
  const std::string chunked = chunk(R"({"slaves": )") + chunk("[3]}") + "0\r\n\r\n";
  const Answer answers[] = {
      {"200 JSON",
       length_head("HTTP/1.1 200 OK", "Content-Type: application/json\r\n", json.size()), json,
       "HTTP 200: " + json, "HTTP 200: " + json, "200: " + json},
      {"200 gzip", length_head("HTTP/1.1 200 OK", "Content-Encoding: gzip\r\n", compressed.size()),
       compressed, "HTTP 200: " + json, "HTTP 200: " + json, "200: " + json},
      // gzip allows several members back to back; libcurl decodes the first only.
      {"200 gzip, two members",
       length_head("HTTP/1.1 200 OK", "Content-Encoding: gzip\r\n",
                   compressed.size() + second_member.size()),
       compressed + second_member, "failed: " + after_end, "failed: " + after_end + ": " + json,
       "200: " + json + ", then failed: " + after_end},
      {"200 gzip, bytes after the member",
       length_head("HTTP/1.1 200 OK", "Content-Encoding: gzip\r\n", compressed.size() + 4),
       compressed + "junk", "failed: " + after_end, "failed: " + after_end + ": " + json,
       "200: " + json + ", then failed: " + after_end},
      {"200 chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", chunked,
       R"(HTTP 200: {"slaves": [3]})", R"(HTTP 200: {"slaves": [3]})", R"(200: {"slaves": [3]})"},
      {"301 to an absolute path",
       length_head("HTTP/1.1 301 Moved Permanently", "Location: /target\r\n", 5), "moved", followed,
       followed_sunk, followed_resource},
      // Its body is a listing of its own, which must not be taken for the answer.
      {"302 to a relative path, JSON body",
       length_head("HTTP/1.1 302 Found", "Location: target?from=302\r\n", 14), R"({"slaves": []})",
       followed, followed_sunk, followed_resource},
      // The URL just requested, without the fragment.
      {"302 to a fragment", length_head("HTTP/1.1 302 Found", "Location: #part\r\n", 5), "moved",
       followed, followed_sunk, followed_resource},
      {"303 to an absolute URL",
       length_head("HTTP/1.1 303 See Other", "Location: " + server.url() + "/target\r\n", 9),
       "see other", followed, followed_sunk, followed_resource},
      {"307 to a network path, chunked body",
       "HTTP/1.1 307 Temporary Redirect\r\nLocation: " + origin +
           "/target\r\nTransfer-Encoding: chunked\r\n\r\n",
       chunk("moved") + "0\r\n\r\n", followed, followed_sunk, followed_resource},
      // A body that would fail to decode: never decoded, it fails nothing.
      {"308, body that is no gzip",
       length_head("HTTP/1.1 308 Permanent Redirect",
                   "Location: /target\r\nContent-Encoding: gzip\r\n", 8),
       "not gzip", followed, followed_sunk, followed_resource},
      {"503 with Retry-After",
       length_head("HTTP/1.1 503 Service Unavailable", "Retry-After: 0\r\n", 4), "busy", followed,
       followed_sunk, "raised 503: busy"},
      {"404 with a body", length_head("HTTP/1.1 404 Not Found", "Content-Type: text/html\r\n", 15),
       "<html>no</html>", "HTTP 404: <html>no</html>", "HTTP 404: <html>no</html>",
       "raised 404: <html>no</html>"},
      {"interim 1xx block",
       "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" +
           length_head("HTTP/1.1 200 OK", "", json.size()),
       json, "HTTP 200: " + json, "HTTP 200: " + json, "200: " + json},
      // The endpoint reader asks again; the resource streams what came, then fails.
      {"body cut short", length_head("HTTP/1.1 200 OK", "", 10), "abc", followed,
       "HTTP 200: abc | " + FINAL_BODY,
       "200: abc, then failed: transfer closed with 7 bytes remaining to read"},
  };
  for (const Answer& answer : answers) {
    for (const AnswerSplit split : testing_support::ANSWER_SPLITS) {
      SCOPED_TRACE(std::string(answer.name) + ", " + testing_support::split_name(split));
      const std::string url = server.url() + "/start";
      server.serve(answer, split);
      EXPECT_EQ(held_outcome(url), answer.held);
      server.serve(answer, split);
      EXPECT_EQ(sunk_outcome(url), answer.sunk);
      server.serve(answer, split);
      EXPECT_EQ(resource_outcome(url), answer.resource);
    }
  }
}

}  // namespace
}  // namespace cli
