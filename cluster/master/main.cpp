// zorva-master: the master of the local test cluster.
//   --ip, --port       where it serves HTTP (only on that address)
//   --work_dir         holds its log, master.log
//   --zk               optional HOST:PORT/PATH: register there for leader lookup
//   --synthetic_agents, --synthetic_frameworks, --synthetic_tasks
//                      preload a large synthetic cluster for benchmarks (tasks without agents
//                      or frameworks get one agent and one framework per 1000 tasks); its
//                      answers are built before the master serves
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include "common/cluster_json.h"
#include "common/flags.h"
#include "common/http_util.h"
#include "common/ids.h"
#include "common/log.h"
#include "common/stop_signals.h"
#include "master/cluster_state.h"
#include "master/master_server.h"
#include "master/zookeeper_registration.h"

using namespace zorva_cluster;

namespace {

// Returns the exit code, so main can report a problem and leave in one statement.
int fail(const std::string& message) {
  std::cerr << "zorva-master: " << message << std::endl;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Flags> flags;
  try {
    flags.emplace(argc, argv,
                  std::vector<FlagSpec>{{"ip", true, ""},
                                        {"port", true, ""},
                                        {"work_dir", true, ""},
                                        {"zk", false, ""},
                                        {"synthetic_agents", false, "0"},
                                        {"synthetic_frameworks", false, "0"},
                                        {"synthetic_tasks", false, "0"}});
    flags->get_int("port", 1, 65535);
    flags->get_int("synthetic_agents", 0, 1000000);
    flags->get_int("synthetic_frameworks", 0, 1000000);
    flags->get_int("synthetic_tasks", 0, 10000000);
  } catch (const FlagError& error) {
    return fail(error.what());
  }
  const std::string ip = flags->get("ip");
  const int port = flags->get_int("port", 1, 65535);
  std::error_code ec;
  std::filesystem::create_directories(flags->get("work_dir"), ec);
  if (!open_log(flags->get("work_dir") + "/master.log")) {
    return fail("cannot write the log in '" + flags->get("work_dir") + "'");
  }

  ZooKeeperTarget zk_target;
  if (flags->has("zk")) {
    std::string error;
    if (!parse_zookeeper_target(flags->get("zk"), &zk_target, &error)) return fail(error);
  }

  // Taken below with sigwait.
  sigset_t signals = block_stop_signals();

  ClusterState state(new_uuid());
  int synthetic_agents = flags->get_int("synthetic_agents", 0, 1000000);
  int synthetic_tasks = flags->get_int("synthetic_tasks", 0, 10000000);
  int synthetic_frameworks = flags->get_int("synthetic_frameworks", 0, 1000000);
  if (synthetic_tasks > 0 && (synthetic_agents == 0 || synthetic_frameworks == 0)) {
    if (synthetic_agents == 0) synthetic_agents = 1;
    if (synthetic_frameworks == 0) synthetic_frameworks = std::max(1, synthetic_tasks / 1000);
  }
  if (synthetic_agents + synthetic_frameworks + synthetic_tasks > 0) {
    state.preload(synthetic_agents, synthetic_frameworks, synthetic_tasks);
    // Build the common answers now so that the first request is as fast as the next.
    state.slaves_json();
    state.frameworks_json();
    state.tasks_json(TasksQuery{false, -1, std::nullopt});
    log_line("preloaded " + std::to_string(synthetic_agents) + " agents, " +
             std::to_string(synthetic_frameworks) + " frameworks, " +
             std::to_string(synthetic_tasks) + " tasks");
  }

  httplib::Server server;
  configure_server(server, 64);
  add_master_routes(server, state);
  std::string error;
  if (!bind_server(server, ip, port, &error)) return fail(error);
  std::thread listener([&server] { server.listen_after_bind(); });
  log_line("master " + state.master_id() + " serving on " + ip + ":" + std::to_string(port));

  ZooKeeperRegistration registration;
  if (flags->has("zk")) {
    std::string info_text;
    json::Writer info(info_text, JSON_STYLE);
    info.begin_object();
    info.key("address").begin_object().key("ip").value(ip).key("port").value(port).end_object();
    info.key("hostname").value(host_name());
    info.key("id").value(state.master_id());
    info.key("pid").value("master@" + ip + ":" + std::to_string(port));
    info.end_object();
    if (!registration.start(zk_target, info_text, &error)) {
      server.stop();
      listener.join();
      return fail(error);
    }
    log_line("registered in ZooKeeper as " + registration.node());
  }

  std::atomic<bool> stopping{false};
  std::thread watcher([&] {
    while (!stopping) {
      state.check_processes();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  int signal_number = 0;
  sigwait(&signals, &signal_number);
  log_line("stopping on signal " + std::to_string(signal_number));
  stopping = true;
  registration.stop();
  server.stop();
  listener.join();
  watcher.join();
  close_log();
  return 0;
}
