#include "master/master_server.h"

#include <charconv>

#include "common/cluster_json.h"
#include "common/http_util.h"
#include "common/ids.h"
#include "common/log.h"
#include "json/access.h"

namespace zorva_cluster {

// Absent parameters leave the defaults of TasksQuery in place: ascending, limit 100, no id. On
// false the error text is set, and the query may already hold an order that was accepted.
bool parse_tasks_query(const httplib::Request& req, TasksQuery* query, std::string* error) {
  if (req.has_param("order")) {
    std::string order = req.get_param_value("order");
    if (order != "asc" && order != "desc") {
      *error =
          "Failed to parse query parameter 'order': expected 'asc' or 'desc', got '" + order + "'";
      return false;
    }
    query->descending = order == "desc";
  }
  if (req.has_param("limit")) {
    std::string text = req.get_param_value("limit");
    long limit = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), limit);
    // The whole text must be consumed, so 10x is refused, as is a number too large for long.
    // std::from_chars takes a minus sign but no plus sign or leading spaces, so +5 fails and -1
    // passes.
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || limit < -1) {
      *error =
          "Failed to parse query parameter 'limit': expected -1 or a whole number >= 0, got '" +
          text + "'";
      return false;
    }
    query->limit = limit;
  }
  // The id is not checked here; an unknown one simply selects nothing.
  if (req.has_param("task_id")) query->task_id = req.get_param_value("task_id");
  return true;
}

namespace {

void register_agent(const httplib::Request& req, httplib::Response& res, ClusterState& state) {
  std::string error;
  std::optional<json::Value> body = parse_object(req.body, &error);
  if (!body) return serve_error(res, 400, error);
  auto ip = json::find_text(**body, "ip");
  auto port = json::find_int(**body, "port");
  auto hostname = json::find_text(**body, "hostname");
  auto pid = json::find_int(**body, "pid");
  if (!ip || !port || !hostname || !pid || *port < 1 || *port > 65535 || *pid <= 0) {
    return serve_error(res, 400, "agent registration needs 'ip', 'port', 'hostname' and 'pid'");
  }
  AgentInfo agent = state.register_agent(std::string(*ip), static_cast<int>(*port),
                                         std::string(*hostname), static_cast<pid_t>(*pid));
  log_line("registered agent " + agent.id + " at " + std::string(*ip) + ":" +
           std::to_string(*port) + " (process " + std::to_string(*pid) + ")");
  std::string answer;
  json::Writer json(answer, JSON_STYLE);
  json.begin_object().key("id").value(agent.id).key("number").value(agent.number).end_object();
  res.set_content(answer, "application/json");
}

void submit_task(const httplib::Request& req, httplib::Response& res, ClusterState& state) {
  std::string error;
  std::optional<json::Value> body = parse_object(req.body, &error);
  if (!body) return serve_error(res, 400, error);
  auto name = json::find_text(**body, "name");
  auto command = json::find_text(**body, "command");
  auto tty = json::find_bool(**body, "tty");
  auto pid = json::find_int(**body, "pid");
  auto hostname = json::find_text(**body, "hostname");
  if (!name || !command || !tty || !pid || !hostname || *pid <= 0 || name->empty()) {
    return serve_error(res, 400,
                       "task submission needs 'name', 'command', 'tty', 'pid' and 'hostname'");
  }
  auto agent = state.pick_agent();
  if (!agent) return serve_error(res, 503, "No agent has registered with the master yet");
  auto submitted = state.submit(std::string(*name), std::string(*hostname),
                                static_cast<pid_t>(*pid), *tty, *agent);
  log_line("task " + submitted.task_id + " ('" + std::string(*name) + "') of framework " +
           submitted.framework_id + " goes to agent " + agent->id);

  std::string launch_body;
  json::Writer launch(launch_body, JSON_STYLE);
  launch.begin_object();
  launch.key("task_id").value(submitted.task_id);
  launch.key("framework_id").value(submitted.framework_id);
  launch.key("name").value(*name);
  launch.key("command").value(*command);
  launch.key("tty").value(*tty);
  launch.key("launcher_pid").value(*pid);
  launch.end_object();
  HttpReply reply = post_json(Address{agent->ip, agent->port}, "/internal/launch", launch_body, 10);
  if (reply.status != 200) {
    std::string why =
        reply.status ? "HTTP " + std::to_string(reply.status) + ": " + reply.body : reply.error;
    log_line("agent " + agent->id + " could not launch task " + submitted.task_id + ": " + why);
    state.add_status(submitted.task_id, TaskStatus{"TASK_FAILED", now_seconds(), ""});
    return serve_error(res, 502, "The agent could not launch the task: " + why);
  }
  std::string answer;
  json::Writer json(answer, JSON_STYLE);
  json.begin_object();
  json.key("framework_id").value(submitted.framework_id);
  json.key("task_id").value(submitted.task_id);
  json.end_object();
  res.set_content(answer, "application/json");
}

void update_status(const httplib::Request& req, httplib::Response& res, ClusterState& state) {
  std::string error;
  std::optional<json::Value> body = parse_object(req.body, &error);
  if (!body) return serve_error(res, 400, error);
  auto task_id = json::find_text(**body, "task_id");
  auto task_state = json::find_text(**body, "state");
  auto timestamp = json::find_number(**body, "timestamp");
  auto container_id = json::find_text(**body, "container_id");
  // Every field must be present, but the state's text is not compared with a list of known states.
  if (!task_id || !task_state || !timestamp || !container_id) {
    return serve_error(res, 400,
                       "status update needs 'task_id', 'state', 'timestamp' and 'container_id'");
  }
  const std::string id(*task_id);
  if (!state.add_status(
          id, TaskStatus{std::string(*task_state), *timestamp, std::string(*container_id)})) {
    // The state is left as it was, so the caller can tell an unknown id from a malformed update,
    // which gets 400.
    return serve_error(res, 404, "Unknown task '" + id + "'");
  }
  log_line("task " + id + " is " + std::string(*task_state));
  res.set_content("{}", "application/json");
}

}  // namespace

// The handlers keep a reference to the state, so it must outlive the server; main ensures this by
// declaring it first.
void add_master_routes(httplib::Server& server, ClusterState& state) {
  server.Get("/slaves", [&state](const httplib::Request&, httplib::Response& res) {
    serve_json(res, state.slaves_json());
  });
  // One handler serves the path with and without the final slash, since the two are registered as
  // separate routes.
  auto frameworks = [&state](const httplib::Request&, httplib::Response& res) {
    serve_json(res, state.frameworks_json());
  };
  server.Get("/master/frameworks/", frameworks);
  server.Get("/master/frameworks", frameworks);
  server.Get("/tasks", [&state](const httplib::Request& req, httplib::Response& res) {
    TasksQuery query;
    std::string error;
    // A bad parameter ends the request before the state is locked or an answer is built.
    if (!parse_tasks_query(req, &query, &error)) return serve_error(res, 400, error);
    serve_json(res, state.tasks_json(query));
  });
  server.Post("/internal/agents", [&state](const httplib::Request& req, httplib::Response& res) {
    register_agent(req, res, state);
  });
  server.Post("/internal/tasks", [&state](const httplib::Request& req, httplib::Response& res) {
    submit_task(req, res, state);
  });
  server.Post("/internal/status", [&state](const httplib::Request& req, httplib::Response& res) {
    update_status(req, res, state);
  });
}

}  // namespace zorva_cluster
