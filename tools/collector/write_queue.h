// Group commit in front of the database: request threads hand their writes to one writer
// thread, which takes everything queued so far as one group, writes it in one transaction and
// only then wakes the callers of that group. A caller is answered only after its write is
// committed, so a request answered as accepted is never lost; while one group commits, the next
// one gathers, and the cost of a commit is shared by every request in its group. A group that
// fails is written again one request at a time, so a request the database refuses fails
// alone. The database is reached under `dbMutex`, which readers of the same database hold too.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "tools/collector/storage.h"

namespace collector {

class WriteQueue {
 public:
  // `beforeCommit`, when set, runs on the writer thread with each group's size before the group
  // is written (a seam for tests). `maxGroup` bounds a group.
  WriteQueue(Storage& db, std::mutex& dbMutex, std::function<void(size_t)> beforeCommit = {},
             size_t maxGroup = 512);
  // Writes what is queued, then ends the writer.
  ~WriteQueue();
  WriteQueue(const WriteQueue&) = delete;
  WriteQueue& operator=(const WriteQueue&) = delete;

  // Queues one write and waits until its group is committed. Throws std::runtime_error when the
  // write could not be committed (then nothing of it was kept) or the queue is stopped.
  WriteResult write(Write w);

  // Writes what is queued and ends the writer; later writes are refused. Safe to call twice.
  void stop();

  // Writes waiting for the next group.
  size_t queued();

 private:
  struct Pending {
    Write write;
    std::promise<WriteResult> done;
  };
  void run();

  Storage& db_;
  std::mutex& dbMutex_;
  std::function<void(size_t)> beforeCommit_;
  const size_t maxGroup_;

  std::mutex mutex_;  // guards queue_ and stopping_
  std::condition_variable wake_;
  std::deque<Pending> queue_;
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace collector
