// The process harness's own rules, with launcher scripts that stand in for the cluster.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/tests/base.h"
#include "cli/tests/base/fake_build_tree.h"
#include "cli/util/exceptions.h"

namespace cli::tests {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Gives an empty string when the file cannot be opened, which wait_for_file takes as not written
// yet.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls for `path` to hold a line (the launcher script writes it once it runs).
std::string wait_for_file(const std::string& path) {
  // At most 500 looks, 10 ms apart, so a script that never writes costs about five seconds.
  for (int i = 0; i < 500; ++i) {
    std::string text = read_file(path);
    // The shell creates the file before echo fills it; the closing newline shows that the line is
    // complete.
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Returns whatever is there after the last look, so the caller's comparison fails and prints it.
  return read_file(path);
}

TEST(MasterFlags, completes_the_callers_map_after_its_own_keys) {
  auto flags = std::make_shared<Flags>(Flags{{"port", "9999"}});
  Master master(flags);

  EXPECT_EQ(master.flags, flags);  // the very map, so the caller sees the defaults
  // One given key and two defaults make three. The given port keeps its place and value, because
  // set_default leaves an existing key alone.
  ASSERT_EQ(flags->size(), 3u);
  auto it = flags->begin();
  EXPECT_EQ(*it++, (Flags::Entry{"port", "9999"}));
  EXPECT_EQ(*it++, (Flags::Entry{"ip", "127.0.0.1"}));
  EXPECT_EQ(it->first, "work_dir");
  EXPECT_TRUE(std::filesystem::is_directory(it->second));
  // Masking with perms::all and comparing with owner_all demands exactly mode 0700, with no access
  // for group or others.
  EXPECT_EQ(std::filesystem::status(it->second).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  // The address is joined after the defaults are in, so it mixes the caller's port with the
  // default ip.
  EXPECT_EQ(master.addr, "127.0.0.1:9999");
  EXPECT_EQ(master.name, "master");
  EXPECT_TRUE(master.shell);
}

TEST(AgentFlags, defaults_in_order_and_directories_removed_with_the_object) {
  // Declared outside the block so that the paths can still be checked once the agent is destroyed.
  std::string work_dir, runtime_dir;
  {
    Agent agent;
    std::vector<std::string> keys;
    for (const auto& [key, value] : *agent.flags) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"ip", "port", "master", "work_dir", "runtime_dir",
                                              "systemd_enable_support"}));
    EXPECT_EQ(agent.flags->at("master"), "127.0.0.1:9090");
    EXPECT_EQ(agent.flags->at("systemd_enable_support"), "false");
    EXPECT_EQ(agent.addr, "127.0.0.1:9091");
    work_dir = agent.flags->at("work_dir");
    runtime_dir = agent.flags->at("runtime_dir");
    EXPECT_NE(work_dir, runtime_dir);
    EXPECT_TRUE(std::filesystem::is_directory(runtime_dir));
  }
  EXPECT_FALSE(std::filesystem::exists(work_dir));
  EXPECT_FALSE(std::filesystem::exists(runtime_dir));
}

TEST(TaskFlags, command_is_required) {
  // The inner catch checks the message and rethrows, so that EXPECT_THROW can still check the
  // type.
  EXPECT_THROW(
      {
        try {
          Task task;
        } catch (const CLIException& e) {
          EXPECT_STREQ(e.what(), "No command supplied when creating task");
          throw;
        }
      },
      CLIException);
  // An empty map fails like no map at all: the constructor replaces null with an empty one before
  // it looks for "command".
  EXPECT_THROW(Task(std::make_shared<Flags>()), CLIException);
}

TEST(TaskFlags, defaults_follow_the_callers_keys_and_keep_its_values) {
  auto flags = std::make_shared<Flags>(Flags{{"command", "true"}});
  Task task(flags);
  // Flags compare as ordered lists, so this checks the order too. The number 0 is Task::count,
  // which construction reads but does not raise.
  EXPECT_EQ(*flags, (Flags{{"command", "true"}, {"master", "127.0.0.1:9090"}, {"name", "task-0"}}));
  EXPECT_EQ(task.name, "task-0");
  EXPECT_FALSE(task.shell);

  // With every default key given, nothing is appended or moved, and the unknown "extra" stays.
  Task named(std::make_shared<Flags>(
      Flags{{"name", "x"}, {"master", "elsewhere:1"}, {"command", "true"}, {"extra", "1"}}));
  EXPECT_EQ(*named.flags,
            (Flags{{"name", "x"}, {"master", "elsewhere:1"}, {"command", "true"}, {"extra", "1"}}));
}

TEST(LauncherPaths, relative_to_the_working_directory_or_below_the_build_root) {
  // The build root is static and shared by all tests, so it is put back at the end.
  std::string saved = CLITestCase::ZORVA_BUILD_DIR;
  CLITestCase::ZORVA_BUILD_DIR = "";
  {
    Master master;
    Agent agent;
    Task task(std::make_shared<Flags>(Flags{{"command", "true"}}));
    EXPECT_EQ(master.executable, "bin/zorva-master.sh");
    EXPECT_EQ(agent.executable, "bin/zorva-agent.sh");
    EXPECT_EQ(task.executable, "src/zorva-execute");
  }
  CLITestCase::ZORVA_BUILD_DIR = "/opt/cluster";
  {
    // The constructors read the build root once, so new objects are needed after it changes.
    Master master;
    Task task(std::make_shared<Flags>(Flags{{"command", "true"}}));
    EXPECT_EQ(master.executable, "/opt/cluster/bin/zorva-master.sh");
    EXPECT_EQ(task.executable, "/opt/cluster/src/zorva-execute");
  }
  CLITestCase::ZORVA_BUILD_DIR = saved;
}

TEST(MasterLaunch, passes_the_flags_in_order_and_counts_launched_masters) {
  // Must come before the master, whose constructor reads the build root. Being destroyed last, the
  // tree also outlasts the master.
  FakeBuildTree tree;
  std::string args_file = tree.root() + "/args";
  // $0 is the path the script was started by and $* its arguments. With exec, sleep takes over the
  // script's process instead of running as its child.
  tree.launcher("master", "echo \"$0 $*\" > " + args_file + "; exec sleep 1000");
  // The given work_dir means that no directory is made. Only ip is missing, so it is appended
  // last: port, work_dir, ip.
  Master master(std::make_shared<Flags>(Flags{{"port", "9999"}, {"work_dir", "/nonexistent"}}));
  master.launch();
  EXPECT_EQ(Master::count, 1);
  // The script runs in its own process and may not have written its line when launch returns,
  // hence the wait.
  EXPECT_EQ(
      wait_for_file(args_file),
      tree.root() + "/bin/zorva-master.sh --port=9999 --work_dir=/nonexistent --ip=127.0.0.1\n");

  EXPECT_THROW(
      {
        try {
          // The constructor itself refuses, as the count is now 1; no launch is needed to see it.
          Master second;
        } catch (const CLIException& e) {
          EXPECT_STREQ(e.what(), "Creating more than one master is currently not possible");
          throw;
        }
      },
      CLIException);
  // The refused launch must not raise the count, or the kill below would leave 1 instead of 0.
  try {
    master.launch();
    ADD_FAILURE() << "a second launch went through";
  } catch (const CLIException& e) {
    EXPECT_STREQ(e.what(), "Master already launched");
  }

  // Taken before the kill, which leaves proc null.
  pid_t pid = master.proc->pid();
  master.kill();
  EXPECT_EQ(Master::count, 0);
  EXPECT_EQ(master.proc, nullptr);
  // Signal 0 delivers nothing and only tests whether the pid exists. A child that ended but was
  // not reaped would still be found.
  EXPECT_NE(::kill(pid, 0), 0) << "the launcher survived its kill";

  master.launch();  // a killed master can be launched again
  EXPECT_EQ(Master::count, 1);
  master.kill();
}

TEST(MasterLaunch, two_masters_built_before_either_is_launched) {
  FakeBuildTree tree;
  tree.launcher("master", "exec sleep 1000");
  // The limit of one master is checked in the constructor alone. Both are built while the count is
  // 0, so both launches pass and raise it to 2.
  Master first;
  Master second;
  first.launch();
  second.launch();
  EXPECT_EQ(Master::count, 2);
  second.kill();
  first.kill();
  EXPECT_EQ(Master::count, 0);
}

TEST(MasterLaunch, kill_without_a_child_still_lowers_the_count) {
  Master master;
  master.kill();
  EXPECT_EQ(Master::count, -1);
  // The count is static; left at -1 it would carry over into later tests.
  Master::count = 0;
}

TEST(MasterLaunch, destruction_stops_the_child_and_removes_the_work_directory) {
  FakeBuildTree tree;
  tree.launcher("master", "exec sleep 1000");
  pid_t pid;
  std::string work_dir;
  {
    Master master;
    master.launch();
    pid = master.proc->pid();
    work_dir = master.flags->at("work_dir");
  }
  // Destruction has to lower the count from 1 as kill does, since the constructor refuses a new
  // master while it is above 0.
  EXPECT_EQ(Master::count, 0);
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_FALSE(std::filesystem::exists(work_dir));
}

TEST(ExecutableLaunch, missing_launcher) {
  FakeBuildTree tree;
  // The tree has no launcher, so the launch fails before a child exists and before the count is
  // raised.
  Master master;
  try {
    master.launch();
    ADD_FAILURE() << "launched without a launcher";
  } catch (const CLIException& e) {
    EXPECT_STREQ(e.what(), "Master executable not found");
  }
  EXPECT_EQ(master.proc, nullptr);
  EXPECT_EQ(Master::count, 0);
}

TEST(ExecutableLaunch, launcher_that_cannot_be_executed) {
  FakeBuildTree tree;
  // A directory exists at the path, so this is not the "not found" case; the system refuses to
  // execute it, even for root.
  std::filesystem::create_directories(tree.root() + "/src/zorva-execute");  // a directory
  Task task(std::make_shared<Flags>(Flags{{"command", "true"}}));
  try {
    task.launch();
    ADD_FAILURE() << "launched a directory";
  } catch (const CLIException& e) {
    EXPECT_THAT(e.what(), StartsWith("Failed to launch '" + tree.root() + "/src/zorva-execute': "));
    // The first letter is left out so that either capitalization matches.
    EXPECT_THAT(e.what(), HasSubstr("ermission denied"));
  }
  EXPECT_EQ(task.proc, nullptr);
  EXPECT_EQ(Task::count, 0);
}

TEST(ExecutableLaunch, launcher_that_fails_at_once_fails_the_launch_with_its_output) {
  FakeBuildTree tree;
  // The launch must see a launcher that fails at once every time, not only when the child
  // happens to be done already when it looks.
  tree.launcher("master", "echo \"cannot bind\"; exit 1\n");
  for (int attempt = 0; attempt < 5; ++attempt) {
    // A new master can be built in each round only because the failed launch left the count at 0.
    Master master;
    try {
      master.launch();
      ADD_FAILURE() << "a failing launcher was taken as launched (attempt " << attempt << ")";
    } catch (const CLIException& e) {
      // The child's output appears as a quoted byte literal, with its newline escaped as \n.
      EXPECT_EQ(std::string(e.what()),
                "Failed to launch '" + tree.root() + "/bin/zorva-master.sh': b'cannot bind\\n'");
    }
    EXPECT_EQ(master.proc, nullptr);
    EXPECT_EQ(Master::count, 0);
  }
  // A launcher that ends at once with status 0, or keeps running, is launched.
  for (const std::string body : {"exit 0\n", "sleep 30\n"}) {
    // Overwrites the script of the round before, at the same path.
    tree.launcher("master", body);
    Master master;
    master.launch();
    EXPECT_NE(master.proc, nullptr) << body;
    master.kill();
  }
}

TEST(ExecutableName, capitalized_for_launch_messages) {
  EXPECT_EQ(capitalize("task-0"), "Task-0");
  // The first letter is raised and the rest lowered, so "mASTER" becomes "Master".
  EXPECT_EQ(capitalize("mASTER"), "Master");
  EXPECT_EQ(capitalize(""), "");
}

}  // namespace
}  // namespace cli::tests
