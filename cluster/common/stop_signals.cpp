/*
 * Each stop signal gets its default action back before the set is blocked; that same set is
 * returned for sigwait.
 */
#include "common/stop_signals.h"

#include <pthread.h>

#include <initializer_list>

namespace zorva_cluster {

sigset_t block_stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    signal(number, SIG_DFL);
    sigaddset(&signals, number);
  }
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return signals;
}

}  // namespace zorva_cluster
