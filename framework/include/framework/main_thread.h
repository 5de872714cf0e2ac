#pragma once
// The one thread rule: GTK and WebKit objects are touched only on the main thread.
// Other threads reach it through these two primitives.

#include <functional>
#include <future>
#include <optional>
#include <type_traits>

namespace fw {

bool on_main_thread();
// Queues fn to the main context. Returns false when the event loop is gone.
bool post_to_main(std::function<void()> fn);

// Runs fn on the main thread and waits for its result; on the main thread it runs at once.
// Returns nullopt-like failure through the bool when the loop is gone.
template <class F>
auto run_on_main(F&& fn) -> std::optional<std::invoke_result_t<F>>
  requires(!std::is_void_v<std::invoke_result_t<F>>)
{
  using T = std::invoke_result_t<F>;
  if (on_main_thread()) return fn();
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  if (!post_to_main([promise, fn = std::forward<F>(fn)]() mutable { promise->set_value(fn()); }))
    return std::nullopt;
  return future.get();
}

// The same for a function without a result: true once it has run, false when the loop is gone.
template <class F>
bool run_on_main(F&& fn)
  requires(std::is_void_v<std::invoke_result_t<F>>)
{
  if (on_main_thread()) {
    fn();
    return true;
  }
  auto promise = std::make_shared<std::promise<void>>();
  auto future = promise->get_future();
  if (!post_to_main([promise, fn = std::forward<F>(fn)]() mutable {
        fn();
        promise->set_value();
      }))
    return false;
  future.get();
  return true;
}

}  // namespace fw
