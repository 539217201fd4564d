// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

// One thread of its own that runs the tasks handed to it one after another,
// in the order they came. A task's result or exception comes back through
// its future. On destruction the task running is finished, tasks still
// waiting are dropped (their futures report a broken promise) and the
// thread is joined, so nothing outlives the worker.
class SerialWorker {
 public:
  SerialWorker();
  ~SerialWorker();

  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  template <typename Task>
  auto submit(Task task) -> std::future<decltype(task())> {
    using Result = decltype(task());
    // shared_ptr: std::function needs a copyable target.
    auto packaged = std::make_shared<std::packaged_task<Result()>>(std::move(task));
    std::future<Result> result = packaged->get_future();
    enqueue([packaged] { (*packaged)(); });
    return result;
  }

 private:
  void enqueue(std::function<void()> task);
  void runTasks();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace platform
