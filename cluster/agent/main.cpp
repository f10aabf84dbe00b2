// zorva-agent: the agent of the local test cluster.
//   --ip, --port         where it serves HTTP (only on that address)
//   --master             the master's host:port, where it registers
//   --work_dir           holds its log, agent.log, and the tasks' sandboxes
//   --runtime_dir        created if missing
//   --systemd_enable_support   accepted and ignored
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "agent/agent_api.h"
#include "agent/containers.h"
#include "agent/group_guard.h"
#include "agent/status_reporter.h"
#include "common/address.h"
#include "common/cluster_json.h"
#include "common/flags.h"
#include "common/http_util.h"
#include "common/ids.h"
#include "common/log.h"
#include "common/stop_signals.h"
#include "json/access.h"

using namespace zorva_cluster;

namespace {

int fail(const std::string& message) {
  std::cerr << "zorva-agent: " << message << std::endl;
  return 1;
}

// Registers with the master, which may still be starting: tries for a few seconds.
bool register_with_master(const Address& master, const std::string& ip, int port,
                          std::string* agent_id, std::string* error) {
  std::string body;
  json::Writer json(body, JSON_STYLE);
  json.begin_object();
  json.key("ip").value(ip).key("port").value(port);
  json.key("hostname").value(host_name());
  json.key("pid").value(static_cast<int64_t>(getpid()));
  json.end_object();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    HttpReply reply = post_json(master, "/internal/agents", body, 2);
    if (reply.status == 200) {
      std::optional<json::Value> answer = parse_object(reply.body, error);
      auto id = answer ? json::find_text(**answer, "id") : std::nullopt;
      if (!id) {
        *error = "the master at " + master.text() + " gave an unexpected answer";
        return false;
      }
      *agent_id = *id;
      return true;
    }
    *error =
        reply.status ? "HTTP " + std::to_string(reply.status) + ": " + reply.body : reply.error;
    if (std::chrono::steady_clock::now() > deadline) {
      *error = "cannot register with the master at " + master.text() + ": " + *error;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

// Sets up in a fixed order: descriptors, flags, log, signal mask, helper process, then threads.
// With descriptors 0 to 2 already open, the first open below gets 3 or more and the loop ends;
// with 0 closed, it fills 0 first and goes round again.
int main(int argc, char** argv) {
  // Keep descriptors 0 to 2 taken, so that no pipe or socket lands there.
  for (int fd = open("/dev/null", O_RDWR); fd >= 0 && fd <= 2; fd = open("/dev/null", O_RDWR)) {
  }
  std::optional<Flags> flags;
  std::optional<Address> master;
  try {
    flags.emplace(argc, argv,
                  std::vector<FlagSpec>{{"ip", true, ""},
                                        {"port", true, ""},
                                        {"master", true, ""},
                                        {"work_dir", true, ""},
                                        {"runtime_dir", false, ""},
                                        {"systemd_enable_support", false, "false"}});
    // Called only for the check: inside the try block, a bad value ends in the error message
    // below. The port is read again once the flags are accepted.
    flags->get_int("port", 1, 65535);
    flags->get_bool("systemd_enable_support");
    master = parse_address(flags->get("master"));
    if (!master) throw FlagError("'--master' needs HOST:PORT, not '" + flags->get("master") + "'");
  } catch (const FlagError& error) {
    return fail(error.what());
  }
  const std::string ip = flags->get("ip");
  const int port = flags->get_int("port", 1, 65535);
  // The sandbox paths are built from this, and an absolute path does not depend on the current
  // directory.
  const std::string work_dir = std::filesystem::absolute(flags->get("work_dir")).string();
  std::error_code ec;
  std::filesystem::create_directories(work_dir, ec);
  if (flags->has("runtime_dir")) std::filesystem::create_directories(flags->get("runtime_dir"), ec);
  if (!open_log(work_dir + "/agent.log")) {
    return fail("cannot write the log in '" + work_dir + "'");
  }

  // Taken below with sigwait.
  sigset_t signals = block_stop_signals();

  // Forked while the program still has one thread.
  GroupGuard guard;
  std::string error;
  if (!guard.start(&error)) return fail(error);

  std::atomic<bool> stopping{false};
  int status = 0;
  {
    // Destroyed in reverse: the server first, then the containers its routes use, then the
    // reporter the containers report to. The block ends before guard.stop(), as the containers
    // refer to the guard.
    StatusReporter reporter(*master);
    Containers containers(work_dir, guard, reporter);
    httplib::Server server;
    configure_server(server, 64);
    add_agent_routes(server, containers, stopping);
    // The port is bound before registration, so the master is given an address that is already in
    // the agent's hands.
    if (!bind_server(server, ip, port, &error)) {
      status = fail(error);
    } else {
      std::thread listener([&server] { server.listen_after_bind(); });
      std::string agent_id;
      if (!register_with_master(*master, ip, port, &agent_id, &error)) {
        status = fail(error);
      } else {
        log_line("agent " + agent_id + " serving on " + ip + ":" + std::to_string(port));
        int signal_number = 0;
        // Blocks until a stop signal arrives. The signals were blocked before this program started
        // its threads, which inherit the mask, so none of them takes the signal instead.
        sigwait(&signals, &signal_number);
        log_line("stopping on signal " + std::to_string(signal_number));
      }
      // A failed registration comes this way too. Shutdown queues the last task states, so the
      // flush has to follow it; the listener is joined before the block ends, because destroying a
      // joinable thread would end the program.
      stopping = true;
      containers.shutdown();
      reporter.flush(2);
      server.stop();
      listener.join();
    }
  }
  // Follows the bounded shutdown, so a group that is still listed by then is killed here by the
  // helper.
  guard.stop();
  close_log();
  return status;
}
