#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <framework/tasks.h>

namespace {

using namespace std::chrono_literals;

// Waits with a generous limit so that a fault shows as a failure, not a hung test run.
template <class F>
bool wait_ready(std::future<F>& f) {
  return f.wait_for(30s) == std::future_status::ready;
}

class Gate {
 public:
  void open() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_cv.notify_all();
  }
  bool wait() {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, 30s, [&] { return m_open; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_open = false;
};

}  // namespace

TEST(TaskRuntime, WaitingTaskHoldsNoWorker) {
  // One worker. The first task waits for a blocking job that only ends when a second task
  // has run; with the worker held, the second task could never run.
  fw::TaskRuntime rt(1, 4);
  Gate second_ran;
  std::promise<bool> result;
  rt.spawn([&] {
    rt.spawn_blocking<bool>([&] { return second_ran.wait(); }, [&](std::optional<bool> v) { result.set_value(v.value_or(false)); });
  });
  rt.spawn([&] { second_ran.open(); });
  auto f = result.get_future();
  ASSERT_TRUE(wait_ready(f));
  EXPECT_TRUE(f.get());
}

TEST(TaskRuntime, ManyTasksAwaitingBlockingJobsOnOneWorkerAllFinish) {
  constexpr int N = 12;
  fw::TaskRuntime rt(1, N);
  std::atomic<int> started{0};
  Gate all_started;
  std::mutex mutex;
  std::set<std::thread::id> cont_threads;
  std::atomic<int> finished{0};
  std::promise<void> done;
  for (int i = 0; i < N; ++i)
    rt.spawn([&, i] {
      rt.spawn_blocking<int>(
          [&, i] {
            // Every job waits until all of them run at once: the pool grew to N threads.
            if (++started == N) all_started.open();
            all_started.wait();
            return i;
          },
          [&, i](std::optional<int> v) {
            EXPECT_EQ(v, i);
            {
              std::lock_guard lock(mutex);
              cont_threads.insert(std::this_thread::get_id());
            }
            if (++finished == N) done.set_value();
          });
    });
  auto f = done.get_future();
  ASSERT_TRUE(wait_ready(f));
  EXPECT_EQ(cont_threads.size(), 1u);  // every continuation ran on the one worker
}

TEST(TaskRuntime, ThrowingJobDidNotComplete) {
  fw::TaskRuntime rt(2, 2);
  std::promise<std::optional<int>> thrown, returned;
  std::promise<bool> erased;
  rt.spawn_blocking<int>([]() -> int { throw std::runtime_error("boom"); },
                         [&](std::optional<int> v) { thrown.set_value(v); });
  rt.spawn_blocking<int>([] { return 42; }, [&](std::optional<int> v) { returned.set_value(v); });
  rt.spawn_blocking_erased([] { throw 1; }, [&](bool completed) { erased.set_value(completed); });
  auto a = thrown.get_future(), b = returned.get_future();
  auto c = erased.get_future();
  ASSERT_TRUE(wait_ready(a) && wait_ready(b) && wait_ready(c));
  EXPECT_EQ(a.get(), std::nullopt);
  EXPECT_EQ(b.get(), 42);
  EXPECT_FALSE(c.get());
}

TEST(TaskRuntime, BlockingPoolBoundQueuesTheRest) {
  fw::TaskRuntime rt(1, 2);
  std::atomic<int> running{0}, peak{0}, done{0};
  std::promise<void> all;
  for (int i = 0; i < 10; ++i)
    rt.spawn_blocking_erased(
        [&] {
          int now = ++running;
          int p = peak.load();
          while (now > p && !peak.compare_exchange_weak(p, now)) {
          }
          std::this_thread::sleep_for(2ms);
          --running;
        },
        [&](bool) {
          if (++done == 10) all.set_value();
        });
  auto f = all.get_future();
  ASSERT_TRUE(wait_ready(f));
  EXPECT_LE(peak.load(), 2);
}

TEST(TaskRuntime, DestructorDrainsQueuedWorkAndContinuations) {
  std::atomic<int> count{0};
  {
    fw::TaskRuntime rt(2, 2);
    for (int i = 0; i < 50; ++i) rt.spawn([&] { ++count; });
    for (int i = 0; i < 20; ++i)
      rt.spawn([&] {
        rt.spawn_blocking_erased([] { std::this_thread::sleep_for(1ms); }, [&](bool) { ++count; });
      });
  }
  EXPECT_EQ(count.load(), 70);
}

TEST(TaskRuntime, ThrowingTaskDoesNotStopTheWorker) {
  fw::TaskRuntime rt(1, 1);
  std::promise<void> after;
  testing::internal::CaptureStderr();
  rt.spawn([] { throw std::runtime_error("task failed"); });
  rt.spawn([&] { after.set_value(); });
  auto f = after.get_future();
  EXPECT_TRUE(wait_ready(f));
  testing::internal::GetCapturedStderr();
}

TEST(TaskRuntime, RuntimeReleasedByItsOwnTask) {
  // The last holder of the runtime goes away inside one of its tasks, as when a task holds
  // the last reference to the app.
  auto rt = std::make_shared<fw::TaskRuntime>(1, 1);
  std::promise<void> released;
  auto* raw = rt.get();
  raw->spawn([rt = std::move(rt), &released]() mutable {
    rt.reset();
    released.set_value();
  });
  auto f = released.get_future();
  EXPECT_TRUE(wait_ready(f));
}
