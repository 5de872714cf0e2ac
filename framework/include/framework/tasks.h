#pragma once
// The task runtime: worker threads for task commands and a separate blocking pool for
// keyring, lock and network work. A task that waits for a blocking job holds no worker
// thread: it hands a continuation, which a worker runs when the job has ended.

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace fw {

namespace detail {
// std::function needs a copyable target; a task usually owns a move-only CommandCall.
template <class F>
auto copyable(F f) {
  if constexpr (std::is_copy_constructible_v<F>)
    return f;
  else
    return [p = std::make_shared<F>(std::move(f))](auto&&... args) -> decltype(auto) {
      return (*p)(std::forward<decltype(args)>(args)...);
    };
}
}  // namespace detail

class TaskRuntime {
 public:
  explicit TaskRuntime(unsigned workers = 4, unsigned max_blocking = 32);
  ~TaskRuntime();  // finishes queued work, then joins every thread
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Runs task on a worker thread. The worker threads start on first use. Move-only
  // callables are fine (a task that owns a CommandCall). An exception that escapes a task
  // is caught and reported in one line on standard error.
  template <class F>
    requires std::invocable<F&>
  void spawn(F task) {
    spawn_erased(std::function<void()>(detail::copyable(std::move(task))));
  }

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

  // The same with any callables, move-only ones included: T is what job returns.
  template <class Job, class Cont, class T = std::invoke_result_t<Job&>>
    requires(!std::is_void_v<T>)
  void spawn_blocking(Job job, Cont cont) {
    auto value = std::make_shared<std::optional<T>>();
    spawn_blocking_erased(
        [job = detail::copyable(std::move(job)), value]() mutable { value->emplace(job()); },
        [cont = detail::copyable(std::move(cont)), value](bool completed) mutable {
          cont(completed ? std::move(*value) : std::nullopt);
        });
  }

  // Runs job on the blocking pool, then cont(completed) on a worker; completed is false
  // when job threw.
  template <class Job, class Cont>
    requires std::invocable<Job&> && std::invocable<Cont&, bool>
  void spawn_blocking_erased(Job job, Cont cont) {
    blocking_erased(std::function<void()>(detail::copyable(std::move(job))),
                    std::function<void(bool)>(detail::copyable(std::move(cont))));
  }

 private:
  void spawn_erased(std::function<void()> task);
  void blocking_erased(std::function<void()> job, std::function<void(bool completed)> cont);

  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace fw
