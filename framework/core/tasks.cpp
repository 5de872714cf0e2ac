#include <framework/tasks.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace fw {
namespace {

// One mutex guards both queues and the count of unfinished work. A blocking job counts as
// unfinished until its continuation has been queued, so the destructor's drain cannot miss
// a continuation that is still to come.
struct Core;
thread_local const Core* t_current = nullptr;  // the runtime whose thread this is

struct Core : std::enable_shared_from_this<Core> {
  unsigned worker_count, max_blocking;
  std::mutex mutex;
  std::condition_variable work_cv, blocking_cv, idle_cv;
  std::deque<std::function<void()>> work;
  std::deque<std::pair<std::function<void()>, std::function<void(bool)>>> blocking;
  std::vector<std::thread> workers, blocking_threads;
  unsigned idle_blocking = 0;
  size_t unfinished = 0;
  bool stopping = false;

  // Threads share ownership, so a runtime destroyed by one of its own tasks (the last
  // holder of the app dropped inside a task) leaves them valid until they return.
  std::thread start_thread(void (Core::*body)()) {
    try {
      return std::thread([self = shared_from_this(), body] {
        t_current = self.get();
        (self.get()->*body)();
      });
    } catch (const std::system_error& e) {
      std::fprintf(stderr, "task runtime: unable to start a thread: %s\n", e.what());
      std::abort();
    }
  }

  // Caller holds the mutex.
  void push_work(std::function<void()> fn) {
    ++unfinished;
    work.push_back(std::move(fn));
    if (workers.empty())
      for (unsigned i = 0; i < worker_count; ++i) workers.push_back(start_thread(&Core::worker_loop));
    work_cv.notify_one();
  }

  void finish_one(std::unique_lock<std::mutex>&) {
    if (--unfinished == 0) idle_cv.notify_all();
  }

  void worker_loop() {
    std::unique_lock lock(mutex);
    for (;;) {
      work_cv.wait(lock, [&] { return stopping || !work.empty(); });
      if (work.empty()) return;  // stopping, and nothing is left
      auto fn = std::move(work.front());
      work.pop_front();
      lock.unlock();
      try {
        fn();
      } catch (...) {
        std::fprintf(stderr, "task runtime: a task ended with an exception\n");
      }
      fn = nullptr;  // release what the task captured (its reply among it) outside the lock
      lock.lock();
      finish_one(lock);
    }
  }

  void blocking_loop() {
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle_blocking;
      blocking_cv.wait(lock, [&] { return stopping || !blocking.empty(); });
      --idle_blocking;
      if (blocking.empty()) return;
      auto [job, cont] = std::move(blocking.front());
      blocking.pop_front();
      lock.unlock();
      bool completed = true;
      try {
        job();
      } catch (...) {
        completed = false;
      }
      job = nullptr;
      lock.lock();
      push_work([cont = std::move(cont), completed] { cont(completed); });
      finish_one(lock);
    }
  }
};

}  // namespace

struct TaskRuntime::Impl {
  std::shared_ptr<Core> core = std::make_shared<Core>();
};

TaskRuntime::TaskRuntime(unsigned workers, unsigned max_blocking) : m_impl(std::make_unique<Impl>()) {
  m_impl->core->worker_count = workers ? workers : 1;
  m_impl->core->max_blocking = max_blocking ? max_blocking : 1;
}

TaskRuntime::~TaskRuntime() {
  auto& m = *m_impl->core;
  // From one of its own threads, the running task itself is still unfinished.
  const size_t own = t_current == &m ? 1 : 0;
  {
    std::unique_lock lock(m.mutex);
    m.idle_cv.wait(lock, [&] { return m.unfinished <= own; });
    m.stopping = true;
  }
  m.work_cv.notify_all();
  m.blocking_cv.notify_all();
  // A runtime destroyed from one of its own threads cannot join that thread.
  auto join_all = [](std::vector<std::thread>& threads) {
    for (auto& t : threads) {
      if (t.get_id() == std::this_thread::get_id())
        t.detach();
      else
        t.join();
    }
  };
  join_all(m.workers);
  join_all(m.blocking_threads);
}

void TaskRuntime::spawn_erased(std::function<void()> task) {
  auto& m = *m_impl->core;
  std::lock_guard lock(m.mutex);
  m.push_work(std::move(task));
}

void TaskRuntime::blocking_erased(std::function<void()> job, std::function<void(bool completed)> cont) {
  auto& m = *m_impl->core;
  std::lock_guard lock(m.mutex);
  ++m.unfinished;
  m.blocking.emplace_back(std::move(job), std::move(cont));
  // Grow only when no idle thread would pick the job up.
  if (m.idle_blocking < m.blocking.size() && m.blocking_threads.size() < m.max_blocking)
    m.blocking_threads.push_back(m.start_thread(&Core::blocking_loop));
  m.blocking_cv.notify_one();
}

}  // namespace fw
