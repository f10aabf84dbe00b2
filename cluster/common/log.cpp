#include "common/log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace zorva_cluster {

namespace {
std::mutex log_mutex;
FILE* log_file = nullptr;
}  // namespace

bool open_log(const std::string& path) {
  std::lock_guard lock(log_mutex);
  if (log_file) std::fclose(log_file);
  log_file = std::fopen(path.c_str(), "ae");
  return log_file != nullptr;
}

void log_line(std::string_view text) {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() %
      1000000;
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char stamp[40];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &parts);
  std::lock_guard lock(log_mutex);
  if (!log_file) return;
  std::fprintf(log_file, "%s.%06ld %.*s\n", stamp, static_cast<long>(micros),
               static_cast<int>(text.size()), text.data());
  std::fflush(log_file);
}

void close_log() {
  std::lock_guard lock(log_mutex);
  if (log_file) std::fclose(log_file);
  log_file = nullptr;
}

}  // namespace zorva_cluster
