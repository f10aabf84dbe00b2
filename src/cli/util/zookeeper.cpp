#include "cli/util/zookeeper.h"

#include <zookeeper/zookeeper.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include "cli/util/exceptions.h"
#include "json/access.h"
#include "json/value.h"

namespace cli {

namespace {

constexpr const char* DEFAULT_PORT = "2181";
constexpr std::string_view MASTER_PREFIX = "json.info";

bool has_port(const std::string& server) {
  std::size_t colon = server.rfind(':');
  if (colon == std::string::npos || colon + 1 == server.size()) return false;
  return std::all_of(server.begin() + static_cast<long>(colon) + 1, server.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// Session state reported by the client's own thread.
struct SessionState {
  std::mutex mutex;
  std::condition_variable changed;
  int state = 0;
};

void on_event(zhandle_t*, int type, int state, const char*, void* context) {
  if (type != ZOO_SESSION_EVENT) return;
  auto* session = static_cast<SessionState*>(context);
  {
    std::lock_guard lock(session->mutex);
    session->state = state;
  }
  session->changed.notify_all();
}

// Closes the session on the way out of a failed lookup.
struct OpenSession {
  zhandle_t* handle = nullptr;
  ~OpenSession() {
    if (handle != nullptr) zookeeper_close(handle);
  }
  int close() {
    int rc = zookeeper_close(handle);
    handle = nullptr;
    return rc;
  }
};

std::string describe(std::chrono::milliseconds span) {
  if (span.count() % 1000 == 0) return std::to_string(span.count() / 1000) + " seconds";
  return std::to_string(span.count()) + " milliseconds";
}

struct Children {
  String_vector names{0, nullptr};
  ~Children() { deallocate_String_vector(&names); }
};

std::string read_node(zhandle_t* handle, const std::string& node) {
  auto fail = [&](int rc) {
    throw CLIException("Unable to get the value of '" + node + "': " + zerror(rc));
  };
  // Ask for the size first, then read; a node that grows in between is read again.
  for (;;) {
    Stat stat{};
    int rc = zoo_exists(handle, node.c_str(), 0, &stat);
    if (rc != ZOK) fail(rc);
    std::string data(static_cast<std::size_t>(std::max(stat.dataLength, 0)) + 1, '\0');
    int length = static_cast<int>(data.size());
    rc = zoo_get(handle, node.c_str(), 0, data.data(), &length, &stat);
    if (rc != ZOK) fail(rc);
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < data.size()) {
      data.resize(static_cast<std::size_t>(length));
      return data;
    }
  }
}

}  // namespace

std::string zookeeper_hosts(const std::vector<std::string>& addresses) {
  std::string hosts;
  for (const auto& server : addresses) {
    if (!hosts.empty()) hosts += ',';
    hosts += server;
    if (!has_port(server)) {
      hosts += ':';
      hosts += DEFAULT_PORT;
    }
  }
  return hosts;
}

std::string zookeeper_resolve_leader(const std::vector<std::string>& addresses,
                                     const std::string& path,
                                     std::chrono::milliseconds start_timeout) {
  const std::string hosts = zookeeper_hosts(addresses);
  const std::string init_failed = "Unable to initialize Zookeeper Client: ";

  // The client logs to standard error unless told otherwise.
  zoo_set_debug_level(static_cast<ZooLogLevel>(0));
  SessionState session;
  OpenSession open;
  errno = 0;
  open.handle = zookeeper_init(hosts.c_str(), &on_event,
                               static_cast<int>(std::chrono::milliseconds(15000).count()), nullptr,
                               &session, 0);
  if (open.handle == nullptr) {
    int error = errno != 0 ? errno : EINVAL;
    throw CLIException(init_failed + std::strerror(error) + " (servers '" + hosts + "')");
  }
  {
    // A server that is down never fails the session by itself: the deadline does.
    std::unique_lock lock(session.mutex);
    bool settled = session.changed.wait_for(lock, start_timeout, [&] {
      return session.state == ZOO_CONNECTED_STATE || session.state == ZOO_AUTH_FAILED_STATE ||
             session.state == ZOO_EXPIRED_SESSION_STATE;
    });
    if (!settled) {
      throw CLIException(init_failed + "no session with '" + hosts + "' within " +
                         describe(start_timeout));
    }
    if (session.state != ZOO_CONNECTED_STATE) {
      throw CLIException(init_failed + (session.state == ZOO_AUTH_FAILED_STATE
                                            ? "authentication failed"
                                            : "the session expired"));
    }
  }

  Children children;
  int rc = zoo_get_children(open.handle, path.c_str(), 0, &children.names);
  if (rc != ZOK) {
    throw CLIException("Unable to get children of " + path + ": " + zerror(rc));
  }
  std::vector<std::string> masters;
  for (int i = 0; i < children.names.count; ++i) {
    std::string_view name = children.names.data[i];
    if (name.substr(0, MASTER_PREFIX.size()) == MASTER_PREFIX) masters.emplace_back(name);
  }
  std::sort(masters.begin(), masters.end());

  std::optional<std::string> leader;
  json::Reader reader;
  for (const auto& master : masters) {
    std::string node = path + "/" + master;
    std::string data = read_node(open.handle, node);
    simdjson::dom::element entry;
    try {
      entry = reader.parse(data);
    } catch (const json::ParseError& e) {
      throw CLIException("Could not load JSON from '" + data + "': " + e.what());
    }
    auto address = json::find(entry, "address");
    if (!address) continue;
    auto ip = json::find(*address, "ip");
    auto port = json::find(*address, "port");
    if (!ip || !port) continue;
    leader = json::scalar_text(*ip) + ":" + json::scalar_text(*port);
    break;
  }

  rc = open.close();
  if (rc != ZOK) throw CLIException(std::string("Unable to stop Zookeeper Client: ") + zerror(rc));
  if (!leader) throw CLIException("Unable to resolve the leading master using ZooKeeper");
  return *leader;
}

}  // namespace cli
