// zorva-execute: submits one task to the master and stays running until it is killed; the
// task's container lives as long as this process.
//   --master    the master's host:port
//   --name      the task's name (also its executor's id)
//   --command   the shell command the task runs
//   --tty       true to run the task under a terminal
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "common/address.h"
#include "common/cluster_json.h"
#include "common/flags.h"
#include "common/http_util.h"
#include "common/ids.h"
#include "common/stop_signals.h"

using namespace zorva_cluster;

namespace {

int fail(const std::string& message) {
  std::cerr << "zorva-execute: " << message << std::endl;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Flags> flags;
  std::optional<Address> master;
  bool tty = false;
  try {
    flags.emplace(argc, argv,
                  std::vector<FlagSpec>{{"master", true, ""},
                                        {"name", true, ""},
                                        {"command", true, ""},
                                        {"tty", false, "false"}});
    tty = flags->get_bool("tty");
    master = parse_address(flags->get("master"));
    if (!master) throw FlagError("'--master' needs HOST:PORT, not '" + flags->get("master") + "'");
    if (flags->get("name").empty()) throw FlagError("'--name' must not be empty");
  } catch (const FlagError& error) {
    return fail(error.what());
  }

  // Taken below with sigwait.
  sigset_t signals = block_stop_signals();

  std::string body;
  json::Writer json(body, JSON_STYLE);
  json.begin_object();
  json.key("name").value(flags->get("name"));
  json.key("command").value(flags->get("command"));
  json.key("tty").value(tty);
  json.key("pid").value(static_cast<int64_t>(getpid()));
  json.key("hostname").value(host_name());
  json.end_object();

  // The master may still be starting, or have no agent yet: keep trying for a few seconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    HttpReply reply = post_json(*master, "/internal/tasks", body, 15);
    if (reply.status == 200) break;
    bool retry = reply.status == 0 || reply.status == 503;
    std::string why =
        reply.status ? "HTTP " + std::to_string(reply.status) + ": " + reply.body : reply.error;
    if (!retry || std::chrono::steady_clock::now() > deadline) {
      return fail("cannot submit the task to the master at " + master->text() + ": " + why);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  int signal_number = 0;
  sigwait(&signals, &signal_number);
  return 0;
}
