/*
 * Runs a standalone ZooKeeper in a Java process and fills it with nodes through the C client. The
 * constructor writes a configuration for a free port, starts the server and polls it with "ruok"
 * until it answers. After that, create() opens a short session of its own for each call, waiting
 * for the client's connection event before it sends anything. stop() ends the process but leaves
 * the directory in place until the object is destroyed.
 */
#include "testing/zookeeper_server.h"

#include "testing/free_port.h"
#include "testing/wait_for.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zookeeper/zookeeper.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>

namespace testing_support {

namespace {

constexpr const char* JARS = "/usr/share/java/zookeeper.jar:/usr/share/java/slf4j-simple.jar";

// Sends the four-letter word "ruok"; a serving server answers "imok".
bool answers_imok(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // One second at most per read, so a silent server cannot stall the polling loop in the
  // constructor.
  timeval tv{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  bool ok = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      write(fd, "ruok", 4) == 4) {
    char buf[4];
    // A short read counts as not ready; the caller simply tries again.
    ok = read(fd, buf, 4) == 4 && std::string(buf, 4) == "imok";
  }
  close(fd);
  return ok;
}

// Carries the connection event from the client's callback to the waiting create(). It lives on
// create()'s stack, so the handle must be closed before it goes out of scope.
struct Connected {
  std::mutex mutex;
  std::condition_variable cv;
  bool connected = false;
};

void on_event(zhandle_t*, int type, int state, const char*, void* context) {
  auto* c = static_cast<Connected*>(context);
  // Other session states and node events are ignored; only an established session releases the
  // waiter.
  if (type == ZOO_SESSION_EVENT && state == ZOO_CONNECTED_STATE) {
    std::lock_guard lock(c->mutex);
    c->connected = true;
    c->cv.notify_all();
  }
}

}  // namespace

std::string ZookeeperServer::unavailable_reason() {
  if (find_program("java").empty()) return "java is not installed";
  if (!std::filesystem::exists("/usr/share/java/zookeeper.jar")) {
    return "the zookeeper package is not installed";
  }
  return {};
}

ZookeeperServer::ZookeeperServer() {
  port_ = free_port();
  std::string data = (dir() / "data").string();
  std::filesystem::create_directories(data);
  // The whitelist entry is needed for answers_imok(), since ZooKeeper refuses commands not listed.
  // The admin server is off because it would open a second port that could clash with other tests.
  std::filesystem::path cfg = dir_.write("zoo.cfg", "tickTime=2000\ndataDir=" + data +
                                                        "\nclientPort=" + std::to_string(port_) +
                                                        "\nclientPortAddress=127.0.0.1\n"
                                                        "admin.enableServer=false\n"
                                                        "4lw.commands.whitelist=ruok\n");
  java_ = std::make_unique<ServerProcess>(
      std::vector<std::string>{"java", "-Xmx128m", "-cp", JARS,
                               "org.apache.zookeeper.server.ZooKeeperServerMain", cfg.string()},
      dir() / "server.log");
  // An early exit of java ends the wait too, and the second running() check turns it into an
  // exception.
  if (!wait_for([this] { return answers_imok(port_) || !java_->running(); },
                std::chrono::seconds(30)) ||
      !java_->running()) {
    throw std::runtime_error("ZooKeeper did not start; see " + (dir() / "server.log").string());
  }
}

ZookeeperServer::~ZookeeperServer() { stop(); }

// Resetting an empty pointer does nothing, so a test may call this itself before the destructor
// does.
void ZookeeperServer::stop() { java_.reset(); }

void ZookeeperServer::create(const std::string& path, const std::string& data) {
  // Level 0 turns the client library's logging off.
  zoo_set_debug_level(static_cast<ZooLogLevel>(0));
  Connected connected;
  // Connecting goes on in the background, so a non-null handle does not yet mean a session.
  zhandle_t* zh = zookeeper_init(address().c_str(), &on_event, 10000, nullptr, &connected, 0);
  if (zh == nullptr) throw std::runtime_error("cannot reach the test ZooKeeper");
  {
    std::unique_lock lock(connected.mutex);
    if (!connected.cv.wait_for(lock, std::chrono::seconds(10),
                               [&] { return connected.connected; })) {
      zookeeper_close(zh);
      throw std::runtime_error("no session with the test ZooKeeper");
    }
  }
  // Starting the search at index 1 skips the root slash. For "/a/b/c" the loop creates "/a", then
  // "/a/b"; for "/a" it does nothing.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string parent = path.substr(0, slash);
    int rc = zoo_create(zh, parent.c_str(), nullptr, -1, &ZOO_OPEN_ACL_UNSAFE, 0, nullptr, 0);
    // A parent that already exists is fine, so calls can share parents; the final node, by
    // contrast, must be new.
    if (rc != ZOK && rc != ZNODEEXISTS) {
      zookeeper_close(zh);
      throw std::runtime_error("cannot create " + parent + ": " + zerror(rc));
    }
  }
  int rc = zoo_create(zh, path.c_str(), data.data(), static_cast<int>(data.size()),
                      &ZOO_OPEN_ACL_UNSAFE, 0, nullptr, 0);
  zookeeper_close(zh);
  if (rc != ZOK) throw std::runtime_error("cannot create " + path + ": " + zerror(rc));
}

}  // namespace testing_support
