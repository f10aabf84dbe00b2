/*
 * Turns a task ID into a container session and runs it to an exit status. The constructor asks the
 * master for the task, finds the agent that holds it and its container ID, and throws if any of
 * these steps fails, so a constructed object has a session ready to use. attach() and exec() then
 * fill in that shared session's fields, choose its output operation and block in _run().
 */
#include "cli/zorva/task_io.h"

#include <uuid/uuid.h>

#include <vector>

#include "cli/util/address.h"
#include "cli/util/exceptions.h"
#include "cli/zorva/agents.h"
#include "cli/zorva/container_id.h"
#include "cli/zorva/tasks.h"
#include "json/access.h"

namespace cli::cluster {
namespace {

// Whether the member `key` of `object` (which must be there) is the text `expected`.
bool member_is(simdjson::dom::element object, std::string_view key, std::string_view expected) {
  std::string_view text;
  // A nonzero result from get() means the member is not text; that counts as no match, not as a
  // failure.
  return !json::member(object, key).get(text) && text == expected;
}

std::string random_uuid() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  // 36 characters of UUID text plus the terminating null.
  char text[37];
  uuid_unparse_lower(uuid, text);
  return text;
}

}  // namespace

TaskIO::TaskIO(std::string_view master, const Config& config, std::string_view task_id,
               SessionIo io) {
  const std::string id(task_id);
  json::Value tasks;
  try {
    tasks = get_tasks(master, config, Query{{"task_id", id}});
  } catch (const std::exception& e) {
    throw CLIException("Unable to get task with ID " + id + " from leading master '" +
                       std::string(master) + "': " + full_message(e));
  }

  std::vector<simdjson::dom::element> matches;
  for (simdjson::dom::element task : json::elements(*tasks, "'tasks'")) {
    // State and ID are checked again on the reply, so only a running task with exactly this ID
    // counts, whatever else the query returned.
    if (member_is(task, "state", "TASK_RUNNING") && member_is(task, "id", id)) {
      matches.push_back(task);
    }
  }
  if (matches.empty()) {
    throw CLIException("Unable to find running task '" + id + "' from leading master '" +
                       std::string(master) + "'");
  }
  if (matches.size() > 1) throw CLIException("More than one task matching id '" + id + "'");
  const json::Value task = tasks.at(matches.front());

  if (auto container = json::find(*task, "container")) {
    auto type = json::find(*container, "type");
    std::string_view type_text;
    // A container without a type passes; a type that is not text is refused just like a different
    // name.
    if (type && (type->get(type_text) || type_text != "ZORVA")) {
      throw CLIException(
          "This command is only supported for tasks launched by the Native Container Engine "
          "(NCE).");
    }
  }

  const std::string scheme = config.agent_ssl() ? "https://" : "http://";
  const std::string agent_id(json::text_member(*task, "slave_id"));
  const std::string agent_address =
      sanitize_address(scheme + get_agent_address(agent_id, master, config));
  const std::string agent_url = zorva::simple_urljoin(agent_address, "api/v1");

  json::Value container_id;
  try {
    container_id = get_container_id(task);
  } catch (const CLIException& e) {
    throw CLIException("Could not get container ID of task '" + id + "' from agent '" +
                       agent_address + "': " + full_message(e));
  }

  // The workers may outlive the caller's configuration object, so the session keeps a copy.
  session_ = std::make_shared<Session>(agent_url, std::move(container_id),
                                       std::make_shared<const Config>(config), std::move(io));
}

int TaskIO::attach(bool no_stdin) {
  Session& s = *session_;
  s.interactive = !no_stdin;
  s.tty = true;
  // The entry point starts out null, so it has to be chosen before _run().
  s.output_thread_entry_point = &Session::_attach_container_output;
  s._run();
  // Tested before the wait: after a detach the result is 0 and the agent is not asked for a
  // status.
  if (s.exit_sequence_detected.load()) return 0;
  // Only a container with a parent has its exit status fetched; for a top-level one a normal end
  // gives 0.
  if (json::find(*s.container_id, "parent")) return s._wait();
  return 0;
}

int TaskIO::exec(const std::string& cmd, const std::vector<std::string>& args, bool interactive,
                 bool tty) {
  Session& s = *session_;
  s.cmd = cmd;
  s.args = args;
  s.interactive = interactive;
  s.tty = tty;
  // Replaces the task's own container ID, so this must precede _run() and _wait(), which then both
  // concern the new nested container.
  s.container_id = nested_container_id(s.container_id, random_uuid());
  s.output_thread_entry_point = &Session::_launch_nested_container_session;
  s._run();
  return s._wait();
}

}  // namespace cli::cluster
