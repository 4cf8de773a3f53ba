#pragma once
// The two pools behind the asynchronous commands: a fixed set of task workers,
// and a blocking pool that grows a thread when every thread is busy, so a
// long download never holds up a short task.
#include <functional>

#include "app/command.h"
#include "app/dispatcher.h"
#include "core/thread_pool.h"

namespace orvane {

class Pools final : public TaskRunner, public BlockingPool {
 public:
  Pools();
  explicit Pools(std::size_t task_workers);  // the task workers' bound; the blocking pool grows as always
  void spawn(std::function<void()> task) override { tasks_.post(std::move(task)); }
  void run(std::function<void()> job) override { blocking_.post(std::move(job)); }

 private:
  ThreadPool tasks_;
  ThreadPool blocking_;
};

}  // namespace orvane
