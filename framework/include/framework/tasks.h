#pragma once
// The task runtime: worker threads for task commands and a separate blocking pool for
// keyring, lock and network work. A task that waits for a blocking job holds no worker
// thread: it hands a continuation, which a worker runs when the job has ended.

#include <functional>
#include <memory>
#include <optional>

namespace fw {

class TaskRuntime {
 public:
  explicit TaskRuntime(unsigned workers = 4, unsigned max_blocking = 32);
  ~TaskRuntime();  // finishes queued work, then joins every thread
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Runs task on a worker thread. The worker threads start on first use.
  void spawn(std::function<void()> task);

  // Runs job on the blocking pool, then cont on a worker thread with the job's value, or
  // with nullopt when the job did not complete (it threw).
  template <class T>
  void spawn_blocking(std::function<T()> job, std::function<void(std::optional<T>)> cont) {
    auto value = std::make_shared<std::optional<T>>();
    spawn_blocking_erased([job = std::move(job), value] { value->emplace(job()); },
                          [cont = std::move(cont), value](bool completed) {
                            cont(completed ? std::move(*value) : std::nullopt);
                          });
  }

  void spawn_blocking_erased(std::function<void()> job, std::function<void(bool completed)> cont);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace fw
