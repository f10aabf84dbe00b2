#include "cli/util/zookeeper.h"

#include <zookeeper/zookeeper.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>

#include "cli/util/exceptions.h"
#include "cli/util/zookeeper_reply_guard.h"
#include "json/access.h"
#include "json/value.h"
#include "transport/held_body.h"

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* DEFAULT_PORT = "2181";
constexpr std::string_view MASTER_PREFIX = "json.info";
// The most of an entry that is not JSON that its message quotes, as much as of a master's
// answer.
constexpr std::size_t SHOWN_ENTRY_BYTES = 64 * 1024;
// The session time-out that the client asks the servers for.
constexpr int SESSION_TIMEOUT_MS = 15000;

// Whether `server` ends with a port: a colon and at least one digit.
bool has_port(std::string_view server) {
  std::size_t colon = server.rfind(':');
  if (colon == std::string::npos || colon + 1 == server.size()) return false;
  return std::all_of(server.begin() + static_cast<long>(colon) + 1, server.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// Whole seconds are shortened: 5000 gives "5 seconds", 1500 gives "1500 milliseconds".
std::string describe(std::chrono::milliseconds span) {
  if (span.count() % 1000 == 0) return std::to_string(span.count() / 1000) + " seconds";
  return std::to_string(span.count()) + " milliseconds";
}

// What the client's own threads report to the lookup: the session's state and the answer to
// the one request in flight.
struct Exchange {
  std::mutex mutex;
  std::condition_variable changed;
  int session_state = 0;
  bool answered = true;  // no request is in flight
  int rc = ZOK;
  // The children that are masters' entries: a list may hold many other names.
  std::vector<std::string> masters;
  std::string data;
  // Why the reply guard refused a reply of the server, when it did: the lookup ends with it.
  std::string refusal;
  // The refusal came while the session was connected, and the client has not yet reported
  // the connection's loss.
  bool loss_unreported = false;
};

Exchange& exchange_of(const void* context) {
  return *static_cast<Exchange*>(const_cast<void*>(context));
}

void on_event(zhandle_t*, int type, int state, const char*, void* context) {
  if (type != ZOO_SESSION_EVENT) return;
  Exchange& exchange = exchange_of(context);
  {
    std::lock_guard lock(exchange.mutex);
    exchange.session_state = state;
    if (state != ZOO_CONNECTED_STATE) exchange.loss_unreported = false;
  }
  exchange.changed.notify_all();
}

void on_children(int rc, const String_vector* names, const void* context) {
  Exchange& exchange = exchange_of(context);
  {
    std::lock_guard lock(exchange.mutex);
    exchange.rc = rc;
    exchange.masters.clear();
    if (rc == ZOK && names != nullptr) {
      for (int i = 0; i < names->count; ++i) {
        std::string_view name = names->data[i];
        if (name.starts_with(MASTER_PREFIX)) exchange.masters.emplace_back(name);
      }
    }
    exchange.answered = true;
  }
  exchange.changed.notify_all();
}

void on_data(int rc, const char* value, int length, const Stat*, const void* context) {
  Exchange& exchange = exchange_of(context);
  {
    std::lock_guard lock(exchange.mutex);
    exchange.rc = rc;
    exchange.data.clear();
    // The reply guard lets through no reply with more than MAX_ZOOKEEPER_ENTRY_BYTES of data.
    if (rc == ZOK && value != nullptr && length > 0) {
      exchange.data.assign(value, static_cast<std::size_t>(length));
    }
    exchange.answered = true;
  }
  exchange.changed.notify_all();
}

// One ZooKeeper session of a lookup. Every wait ends at the lookup's deadline; the session is
// closed when the object goes, after a failure too.
class Session {
 public:
  Session(const std::string& hosts, std::chrono::milliseconds timeout)
      : hosts_(hosts),
        timeout_(timeout),
        deadline_(Clock::now() + timeout),
        refusals_([this](const std::string& reason) { refused(reason); }) {}
  ~Session() {
    if (handle_ != nullptr) zookeeper_close(handle_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void start();
  // The children of `path` whose names begin with MASTER_PREFIX.
  std::vector<std::string> masters(const std::string& path);
  std::string data(const std::string& node);
  int stop() {
    int rc = zookeeper_close(handle_);
    handle_ = nullptr;
    return rc;
  }

 private:
  // Sends one request through `request` (a call of the client that returns its code) and waits
  // for its answer; `failed` begins the message of a failure.
  void ask(const std::string& failed, const std::function<int()>& request);
  void await_answer(const std::string& failed);
  // Ends the lookup with the guard's refusal once the client has given the consequences of
  // the lost connection: the session's new state and the failure of the request in flight.
  // Closing the client before that leaves its report of the session's state unfreed.
  [[noreturn]] void fail_refused(std::unique_lock<std::mutex>& lock, const std::string& failed);
  void refused(const std::string& reason) {
    {
      std::lock_guard lock(exchange_.mutex);
      if (exchange_.refusal.empty()) {
        exchange_.refusal = reason;
        exchange_.loss_unreported = exchange_.session_state == ZOO_CONNECTED_STATE;
      }
    }
    exchange_.changed.notify_all();
  }

  std::string hosts_;
  std::chrono::milliseconds timeout_;
  Clock::time_point deadline_;
  // Both are declared before the handle: the client may report to them while it closes.
  Exchange exchange_;
  RefusalWatch refusals_;
  zhandle_t* handle_ = nullptr;
};

void Session::start() {
  const std::string failed = "Unable to initialize Zookeeper Client: ";
  // The client logs to standard error unless told otherwise.
  zoo_set_debug_level(static_cast<ZooLogLevel>(0));
  errno = 0;
  handle_ = zookeeper_init(hosts_.c_str(), &on_event, SESSION_TIMEOUT_MS, nullptr, &exchange_, 0);
  if (handle_ == nullptr) {
    int error = errno != 0 ? errno : EINVAL;
    throw CLIException(failed + std::strerror(error) + " (servers '" + hosts_ + "')");
  }
  // A server that is down never fails the session by itself: the deadline does.
  std::unique_lock lock(exchange_.mutex);
  bool settled = exchange_.changed.wait_until(lock, deadline_, [&] {
    int state = exchange_.session_state;
    return state == ZOO_CONNECTED_STATE || state == ZOO_AUTH_FAILED_STATE ||
           state == ZOO_EXPIRED_SESSION_STATE || !exchange_.refusal.empty();
  });
  if (!exchange_.refusal.empty()) fail_refused(lock, failed);
  if (!settled) {
    throw CLIException(failed + "no session with '" + hosts_ + "' within " + describe(timeout_));
  }
  if (exchange_.session_state != ZOO_CONNECTED_STATE) {
    throw CLIException(failed + (exchange_.session_state == ZOO_AUTH_FAILED_STATE
                                     ? "authentication failed"
                                     : "the session expired"));
  }
}

void Session::fail_refused(std::unique_lock<std::mutex>& lock, const std::string& failed) {
  exchange_.changed.wait_until(lock, deadline_,
                               [&] { return !exchange_.loss_unreported && exchange_.answered; });
  throw CLIException(failed + exchange_.refusal);
}

void Session::await_answer(const std::string& failed) {
  std::unique_lock lock(exchange_.mutex);
  bool settled = exchange_.changed.wait_until(
      lock, deadline_, [&] { return exchange_.answered || !exchange_.refusal.empty(); });
  if (!exchange_.refusal.empty()) fail_refused(lock, failed);
  if (!settled) {
    throw CLIException(failed + "no reply before the lookup's " + describe(timeout_) + " ran out");
  }
  if (exchange_.rc != ZOK) throw CLIException(failed + zerror(exchange_.rc));
}

void Session::ask(const std::string& failed, const std::function<int()>& request) {
  {
    std::unique_lock lock(exchange_.mutex);
    if (!exchange_.refusal.empty()) fail_refused(lock, failed);
    exchange_.answered = false;
  }
  int rc = request();
  if (rc != ZOK) {
    std::lock_guard lock(exchange_.mutex);
    exchange_.answered = true;  // nothing was sent
    throw CLIException(failed + zerror(rc));
  }
  await_answer(failed);
}

std::vector<std::string> Session::masters(const std::string& path) {
  const std::string failed = "Unable to get children of " + path + ": ";
  ask(failed,
      [&] { return zoo_aget_children(handle_, path.c_str(), 0, &on_children, &exchange_); });
  std::lock_guard lock(exchange_.mutex);
  return std::move(exchange_.masters);
}

std::string Session::data(const std::string& node) {
  const std::string failed = "Unable to get the value of '" + node + "': ";
  // One read: the client hands over the data as the reply carries it, whatever size the
  // node's status reports. The reply guard refuses one that holds more than is read.
  ask(failed, [&] { return zoo_aget(handle_, node.c_str(), 0, &on_data, &exchange_); });
  std::lock_guard lock(exchange_.mutex);
  return std::move(exchange_.data);
}

}  // namespace

std::string zookeeper_hosts(const std::vector<std::string>& addresses) {
  std::string hosts;
  for (const auto& address : addresses) {
    if (!hosts.empty()) hosts += ',';
    std::string_view server = address;
    if (has_port(server)) {
      hosts += server;
      continue;
    }
    // A colon with no digits after it names no port, as the address rule reads it.
    if (server.ends_with(':')) server.remove_suffix(1);
    hosts += server;
    hosts += ':';
    hosts += DEFAULT_PORT;
  }
  return hosts;
}

std::string zookeeper_resolve_leader(const std::vector<std::string>& addresses,
                                     const std::string& path, std::chrono::milliseconds timeout) {
  Session session(zookeeper_hosts(addresses), timeout);
  session.start();

  std::vector<std::string> masters = session.masters(path);
  std::sort(masters.begin(), masters.end());

  std::optional<std::string> leader;
  json::Reader reader;
  for (const auto& master : masters) {
    std::string data = session.data(path + "/" + master);
    simdjson::dom::element entry;
    try {
      entry = reader.parse(data);
    } catch (const json::ParseError& e) {
      throw CLIException("Could not load JSON from '" +
                         transport::shown_text(data, SHOWN_ENTRY_BYTES) + "': " + e.what());
    }
    auto address = json::find(entry, "address");
    if (!address) continue;
    auto ip = json::find(*address, "ip");
    auto port = json::find(*address, "port");
    if (!ip || !port) continue;
    leader = json::scalar_text(*ip) + ":" + json::scalar_text(*port);
    break;
  }

  int rc = session.stop();
  if (rc != ZOK) throw CLIException(std::string("Unable to stop Zookeeper Client: ") + zerror(rc));
  if (!leader) throw CLIException("Unable to resolve the leading master using ZooKeeper");
  return *leader;
}

}  // namespace cli
