#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace cli {

// Finds the leading master among the entries that the masters keep in a ZooKeeper ensemble:
// the children of `path` whose names begin with "json.info", read in name order, until one
// holds a JSON object whose "address" has "ip" and "port". Returns "{ip}:{port}". The whole
// lookup, from opening the session to the last read, ends within `timeout`; the stop that
// follows may wait a little more for the server's answer. An entry is read only up to 1 MiB,
// and a list of children up to 32 MiB. Failures are CLIExceptions naming the step.
std::string zookeeper_resolve_leader(const std::vector<std::string>& addresses,
                                     const std::string& path,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(15));

// The client's connection string: the servers joined by ",", each given the ZooKeeper port
// 2181 when it names none (a colon with nothing after it names none).
std::string zookeeper_hosts(const std::vector<std::string>& addresses);

}  // namespace cli
