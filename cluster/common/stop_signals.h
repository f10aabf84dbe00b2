#pragma once

#include <signal.h>

namespace zorva_cluster {

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread (and so in the threads it starts
// afterwards) and returns their set, for one thread to take them with sigwait. Their
// dispositions are reset first: an "ignore" inherited from the starting shell would discard
// them. SIGPIPE is ignored, so a peer that goes away surfaces as a write error.
sigset_t block_stop_signals();

}  // namespace zorva_cluster
