// SPDX-License-Identifier: Apache-2.0
#include "platform/core/serial_worker.h"

namespace platform {

SerialWorker::SerialWorker() : thread_([this] { runTasks(); }) {}

SerialWorker::~SerialWorker() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(tasks_);
  }
  wake_.notify_one();
  thread_.join();
  // dropped goes here, outside the lock: its promises break as it is freed.
}

void SerialWorker::enqueue(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void SerialWorker::runTasks() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();  // packaged: whatever it throws goes to its future
  }
}

}  // namespace platform
