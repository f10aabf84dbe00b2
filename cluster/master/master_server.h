#pragma once

// The master's HTTP endpoints: the read endpoints that clients query ("slaves",
// "master/frameworks/", "tasks") and the internal calls of agents and task launchers.

#include <httplib.h>

#include "master/cluster_state.h"

namespace zorva_cluster {

void add_master_routes(httplib::Server& server, ClusterState& state);

// Reads the "order", "limit" and "task_id" queries; false with a message for bad values.
bool parse_tasks_query(const httplib::Request& req, TasksQuery* query, std::string* error);

}  // namespace zorva_cluster
