#pragma once

// Whether a local process still runs. The master and the agent watch the processes of the
// agents and launchers on this machine by their ids; a zombie counts as ended.

#include <sys/types.h>

namespace zorva_cluster {

bool process_alive(pid_t pid);
// Whether a process group still has a member that has not ended (zombies do not count: the
// machine's init may be slow to reap the orphans of a killed group).
bool group_alive(pid_t group);

}  // namespace zorva_cluster
