#include "tests/agent_api_client.h"

#include <curl/curl.h>
#include <simdjson.h>

#include <cstring>

#include "zorva/base64.h"
#include "zorva/recordio.h"

namespace zorva_cluster::testing {

namespace {

struct StreamState {
  zorva::Decoder<std::string> decoder{
      [](std::string_view payload) { return std::string(payload); }};
  std::string raw;
  long status = 0;
  bool stream = false;
  CURL* curl = nullptr;
  ApiAnswer* answer = nullptr;
  const std::function<bool(const std::string&)>* on_record = nullptr;
  bool failed = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<StreamState*>(user);
  size_t length = size * count;
  if (state->status == 0) {
    curl_easy_getinfo(state->curl, CURLINFO_RESPONSE_CODE, &state->status);
    const char* type = nullptr;
    curl_easy_getinfo(state->curl, CURLINFO_CONTENT_TYPE, &type);
    state->stream = type && std::string(type).rfind("application/recordio", 0) == 0;
  }
  if (state->status != 200 || !state->stream) {
    state->answer->body.append(data, length);
    return length;
  }
  try {
    for (auto& record : state->decoder.decode(std::string_view(data, length))) {
      state->answer->records.push_back(record);
      if (*state->on_record && !(*state->on_record)(record)) return 0;
    }
  } catch (const zorva::ZorvaException&) {
    state->failed = true;
    return 0;
  }
  return length;
}

CURL* new_handle(int port, curl_slist* headers) {
  CURL* curl = curl_easy_init();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/v1";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
  return curl;
}

std::string input_message(const std::string& inner) {
  return zorva::frame_record(R"({"type": "ATTACH_CONTAINER_INPUT", "attach_container_input": )" +
                             inner + "}");
}

}  // namespace

ApiAnswer post_call(int port, const std::string& json,
                    const std::function<bool(const std::string&)>& on_record, long idle_seconds) {
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Accept: application/recordio");
  headers = curl_slist_append(headers, "Message-Accept: application/json");
  CURL* curl = new_handle(port, headers);
  ApiAnswer answer;
  StreamState state;
  state.curl = curl;
  state.answer = &answer;
  state.on_record = &on_record;
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, json.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(json.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, idle_seconds);
  CURLcode code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  if (code != CURLE_OK && code != CURLE_WRITE_ERROR) answer.error = curl_easy_strerror(code);
  if (state.failed) answer.error = "malformed RecordIO stream";
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  return answer;
}

void RecordQueue::push(std::string record) {
  std::lock_guard lock(mutex_);
  items_.push_back(std::move(record));
  ready_.notify_all();
}

void RecordQueue::finish() {
  std::lock_guard lock(mutex_);
  items_.push_back(std::nullopt);
  ready_.notify_all();
}

std::optional<std::string> RecordQueue::pop() {
  std::unique_lock lock(mutex_);
  // Bounded: a test that forgets to finish its upload ends it after a while.
  if (!ready_.wait_for(lock, std::chrono::seconds(20), [this] { return !items_.empty(); })) {
    return std::nullopt;
  }
  auto item = std::move(items_.front());
  items_.pop_front();
  return item;
}

namespace {
struct UploadState {
  RecordQueue* queue;
  std::string pending;
  size_t offset = 0;
};

size_t on_upload(char* buffer, size_t size, size_t count, void* user) {
  auto* state = static_cast<UploadState*>(user);
  if (state->offset == state->pending.size()) {
    auto next = state->queue->pop();
    if (!next) return 0;
    state->pending = std::move(*next);
    state->offset = 0;
  }
  size_t length = std::min(size * count, state->pending.size() - state->offset);
  std::memcpy(buffer, state->pending.data() + state->offset, length);
  state->offset += length;
  return length;
}

size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}
}  // namespace

ApiAnswer post_records(int port, RecordQueue& records) {
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/recordio");
  headers = curl_slist_append(headers, "Message-Content-Type: application/json");
  headers = curl_slist_append(headers, "Accept: application/json");
  headers = curl_slist_append(headers, "Connection: close");
  headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
  headers = curl_slist_append(headers, "Expect:");
  CURL* curl = new_handle(port, headers);
  UploadState state{&records, "", 0};
  ApiAnswer answer;
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_upload);
  curl_easy_setopt(curl, CURLOPT_READDATA, &state);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  CURLcode code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  if (code != CURLE_OK) answer.error = curl_easy_strerror(code);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  return answer;
}

std::string opening_record(const std::string& container_id) {
  return input_message(R"({"type": "CONTAINER_ID", "container_id": )" + container_id + "}");
}

std::string stdin_record(const std::string& bytes) {
  return input_message(
      R"({"type": "PROCESS_IO", "process_io": {"type": "DATA", "data": {"type": "STDIN", "data": ")" +
      zorva::base64_encode(bytes) + "\"}}}");
}

std::string window_record(int rows, int columns) {
  return input_message(
      R"({"type": "PROCESS_IO", "process_io": {"type": "CONTROL", "control": {"type": "TTY_INFO", )"
      R"("tty_info": {"window_size": {"rows": )" +
      std::to_string(rows) + R"(, "columns": )" + std::to_string(columns) + "}}}}}");
}

std::string input_heartbeat_record() {
  return input_message(
      R"({"type": "PROCESS_IO", "process_io": {"type": "CONTROL", "control": {"type": "HEARTBEAT", )"
      R"("heartbeat": {"interval": {"nanoseconds": 30000000000}}}}})");
}

std::string nested_container_id(const std::string& value, const std::string& parent) {
  return R"({"parent": {"value": ")" + parent + R"("}, "value": ")" + value + "\"}";
}

std::string output_of(const std::vector<std::string>& records, const std::string& type) {
  std::string bytes;
  simdjson::dom::parser parser;
  for (const auto& record : records) {
    auto parsed = parser.parse(record);
    std::string_view record_type, data_type, data;
    if (parsed.error() || parsed["type"].get(record_type) || record_type != "DATA") continue;
    if (parsed["data"]["type"].get(data_type) || data_type != type) continue;
    if (parsed["data"]["data"].get(data)) continue;
    bytes += zorva::base64_decode(data);
  }
  return bytes;
}

}  // namespace zorva_cluster::testing
