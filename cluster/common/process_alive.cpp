#include "common/process_alive.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zorva_cluster {

namespace {

// Reads the state and the process group from /proc/PID/stat; false when the process is gone.
bool read_stat(const char* pid_text, char* state, long* group) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%s/stat", pid_text);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[512];
  ssize_t n = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  if (n <= 0) return false;
  buffer[n] = '\0';
  // The state follows the command name, which is in parentheses and may hold blanks.
  const char* close_paren = std::strrchr(buffer, ')');
  if (!close_paren) return false;
  int parent = 0;
  return std::sscanf(close_paren + 1, " %c %d %ld", state, &parent, group) == 3;
}

bool live_state(char state) { return state != 'Z' && state != 'X' && state != 'x'; }

}  // namespace

bool group_alive(pid_t group) {
  if (group <= 0) return false;
  if (kill(-group, 0) != 0 && errno == ESRCH) return false;
  DIR* proc = opendir("/proc");
  if (!proc) return true;
  bool alive = false;
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    char state = 0;
    long member_group = 0;
    if (read_stat(entry->d_name, &state, &member_group) && member_group == group &&
        live_state(state)) {
      alive = true;
      break;
    }
  }
  closedir(proc);
  return alive;
}

bool process_alive(pid_t pid) {
  if (pid <= 0) return false;
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
  char pid_text[24];
  std::snprintf(pid_text, sizeof pid_text, "%d", static_cast<int>(pid));
  char state = 0;
  long group = 0;
  if (!read_stat(pid_text, &state, &group)) return kill(pid, 0) == 0 || errno == EPERM;
  return live_state(state);
}

}  // namespace zorva_cluster
