#include "tools/collector/write_queue.h"

#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

namespace collector {

WriteQueue::WriteQueue(Storage& db, std::mutex& dbMutex, std::function<void(size_t)> beforeCommit,
                       size_t maxGroup)
    : db_(db),
      dbMutex_(dbMutex),
      beforeCommit_(std::move(beforeCommit)),
      maxGroup_(maxGroup > 0 ? maxGroup : 1),
      writer_([this] { run(); }) {}

WriteQueue::~WriteQueue() {
  stop();
}

WriteResult WriteQueue::write(Write w) {
  std::future<WriteResult> result;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) throw std::runtime_error("the collector is stopping");
    queue_.push_back({std::move(w), {}});
    result = queue_.back().done.get_future();
  }
  wake_.notify_one();
  return result.get();
}

void WriteQueue::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (writer_.joinable()) writer_.join();
}

size_t WriteQueue::queued() {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void WriteQueue::run() {
  std::vector<Pending> group;
  std::vector<Write> writes;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and everything queued is written
      while (!queue_.empty() && group.size() < maxGroup_) {
        group.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    writes.clear();
    for (Pending& p : group) writes.push_back(std::move(p.write));
    try {
      if (beforeCommit_) beforeCommit_(group.size());
      std::vector<WriteResult> results;
      {
        std::lock_guard lock(dbMutex_);
        results = db_.write(writes);
      }
      for (size_t i = 0; i < group.size(); ++i) group[i].done.set_value(results[i]);
    } catch (...) {
      if (group.size() == 1) {
        group.front().done.set_exception(std::current_exception());
      } else {
        // The group was rolled back whole. A write the database refuses (a text too large for
        // its index, say) must not fail the others that happened to share its commit, so each
        // is written again on its own and only those that fail alone are answered with an
        // error.
        for (size_t i = 0; i < group.size(); ++i) {
          try {
            std::lock_guard lock(dbMutex_);
            group[i].done.set_value(db_.write(std::vector<Write>{writes[i]}).front());
          } catch (...) {
            group[i].done.set_exception(std::current_exception());
          }
        }
      }
    }
    group.clear();
  }
}

}  // namespace collector
