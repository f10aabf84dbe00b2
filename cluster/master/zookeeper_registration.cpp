#include "master/zookeeper_registration.h"

#include <zookeeper/zookeeper.h>

#include <chrono>

#include "common/log.h"

namespace zorva_cluster {

bool parse_zookeeper_target(const std::string& text, ZooKeeperTarget* target, std::string* error) {
  std::string rest = text;
  if (rest.rfind("zk://", 0) == 0) rest = rest.substr(5);
  size_t slash = rest.find('/');
  if (slash == std::string::npos || slash == 0) {
    *error = "'" + text + "' is not of the form HOST:PORT/PATH";
    return false;
  }
  target->hosts = rest.substr(0, slash);
  target->path = rest.substr(slash);
  while (target->path.size() > 1 && target->path.back() == '/') target->path.pop_back();
  if (target->path == "/" || target->path.find("//") != std::string::npos) {
    *error = "'" + text + "' names no usable node path";
    return false;
  }
  size_t start = 0;
  // The `<=` makes a trailing comma, as in "a:1,", produce one more, empty host, which is then
  // rejected.
  while (start <= target->hosts.size()) {
    size_t comma = target->hosts.find(',', start);
    std::string host =
        target->hosts.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    size_t colon = host.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == host.size() ||
        host.find_first_not_of("0123456789", colon + 1) != std::string::npos) {
      *error = "'" + host + "' in '" + text + "' is not HOST:PORT";
      return false;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

namespace {
void watcher(zhandle_t*, int type, int state, const char*, void* context) {
  if (type == ZOO_SESSION_EVENT) static_cast<ZooKeeperRegistration*>(context)->on_state(state);
}
}  // namespace

void ZooKeeperRegistration::on_state(int state) {
  {
    std::lock_guard lock(mutex_);
    state_ = state;
  }
  changed_.notify_all();
  if (state == ZOO_EXPIRED_SESSION_STATE) log_line("ZooKeeper session expired");
}

bool ZooKeeperRegistration::start(const ZooKeeperTarget& target, const std::string& data,
                                  std::string* error) {
  zoo_set_debug_level(static_cast<ZooLogLevel>(0));
  zhandle_t* zh = zookeeper_init(target.hosts.c_str(), watcher, 10000, nullptr, this, 0);
  if (!zh) {
    *error = "cannot start a ZooKeeper session with " + target.hosts;
    return false;
  }
  handle_ = zh;
  {
    std::unique_lock lock(mutex_);
    bool connected = changed_.wait_for(lock, ZOOKEEPER_SESSION_WAIT, [this] {
      return state_ == ZOO_CONNECTED_STATE || state_ == ZOO_EXPIRED_SESSION_STATE ||
             state_ == ZOO_AUTH_FAILED_STATE;
    });
    if (!connected || state_ != ZOO_CONNECTED_STATE) {
      lock.unlock();
      stop();
      *error = "no ZooKeeper session with " + target.hosts + " within " +
               std::to_string(ZOOKEEPER_SESSION_WAIT.count()) + " seconds";
      return false;
    }
  }
  // Create the path's ancestors as persistent nodes when they are missing.
  for (size_t slash = target.path.find('/', 1);; slash = target.path.find('/', slash + 1)) {
    std::string prefix = target.path.substr(0, slash);
    int rc = zoo_create(zh, prefix.c_str(), nullptr, -1, &ZOO_OPEN_ACL_UNSAFE, 0, nullptr, 0);
    if (rc != ZOK && rc != ZNODEEXISTS) {
      *error = "cannot create ZooKeeper node " + prefix + ": " + zerror(rc);
      stop();
      return false;
    }
    if (slash == std::string::npos) break;
  }
  std::string child = target.path + "/json.info_";
  char created[1024];
  int rc = zoo_create(zh, child.c_str(), data.data(), static_cast<int>(data.size()),
                      &ZOO_OPEN_ACL_UNSAFE, ZOO_EPHEMERAL_SEQUENTIAL, created, sizeof created);
  if (rc != ZOK) {
    *error = "cannot create ZooKeeper node " + child + ": " + zerror(rc);
    stop();
    return false;
  }
  node_ = created;
  return true;
}

void ZooKeeperRegistration::stop() {
  // Makes a repeated call harmless, such as the destructor's after a failed start().
  if (!handle_) return;
  zookeeper_close(static_cast<zhandle_t*>(handle_));
  handle_ = nullptr;
}

}  // namespace zorva_cluster
