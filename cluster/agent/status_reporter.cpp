#include "agent/status_reporter.h"

#include <chrono>

#include "common/cluster_json.h"
#include "common/http_util.h"
#include "common/ids.h"
#include "common/log.h"

namespace zorva_cluster {

StatusReporter::StatusReporter(Address master)
    : master_(std::move(master)), thread_([this] { run(); }) {}

StatusReporter::~StatusReporter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void StatusReporter::report(const std::string& task_id, const std::string& state,
                            const std::string& container_id) {
  std::string text;
  json::Writer json(text, JSON_STYLE);
  json.begin_object();
  json.key("task_id").value(task_id);
  json.key("state").value(state);
  json.key("timestamp").value(now_seconds());
  json.key("container_id").value(container_id);
  json.end_object();
  log_line("task " + task_id + " is " + state);
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(text));
  }
  changed_.notify_all();
}

void StatusReporter::flush(int seconds) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::seconds(seconds),
                    [this] { return queue_.empty() && !sending_; });
}

void StatusReporter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;
    // The entry stays queued until it is dealt with, so flush() keeps waiting for it; the mutex is
    // free while posting, so report() can go on.
    std::string body = queue_.front();
    sending_ = true;
    lock.unlock();
    // The master may be briefly busy or restarting: try for a few seconds, then give up.
    bool sent = false;
    for (int attempt = 0; attempt < 50 && !sent; ++attempt) {
      HttpReply reply = post_json(master_, "/internal/status", body, 5);
      // A 400 or 404 also ends the attempts: the master has answered.
      sent = reply.status == 200 || reply.status == 404 || reply.status == 400;
      if (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // While stopping, attempts end after the fourth instead of the fiftieth, or after the
      // current one if more were made.
      if (stopping_ && attempt > 2) break;
    }
    if (!sent) log_line("could not send a status update to the master: " + body);
    lock.lock();
    // Only this thread removes entries, so the front is still the one just posted.
    queue_.pop_front();
    sending_ = false;
    changed_.notify_all();
  }
}

}  // namespace zorva_cluster
