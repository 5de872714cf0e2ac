// The post-to-main primitive: every other thread reaches GTK and WebKit through it.

#include <framework/main_thread.h>

#include <glib.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "gtk_app.h"

namespace fw {
namespace {

std::atomic<std::thread::id> g_main_thread{};
std::atomic<bool> g_loop_ended{false};

// Posted functions wait in one queue in call order, drained by one idle source: a burst of
// replies from the workers costs one wake-up of the loop, not one source each. The source
// may recurse, so a nested loop inside a posted function goes on with the queue in order.
struct PostQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> items;
  bool scheduled = false;  // a source is attached and has not yet found the queue empty
};

PostQueue& post_queue() {
  static PostQueue* q = new PostQueue;  // never destroyed: workers may post while the process exits
  return *q;
}

// After this many the source yields, so that input and the engine's messages get their turn.
constexpr int MAX_PER_DISPATCH = 64;

gboolean run_posted(gpointer) {
  PostQueue& q = post_queue();
  for (int i = 0; i < MAX_PER_DISPATCH; ++i) {
    std::function<void()> fn;
    {
      std::lock_guard lock(q.mutex);
      if (q.items.empty()) {
        q.scheduled = false;
        return G_SOURCE_REMOVE;
      }
      fn = std::move(q.items.front());
      q.items.pop_front();
    }
    fn();
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

bool on_main_thread() { return g_main_thread.load() == std::this_thread::get_id(); }

bool post_to_main(std::function<void()> fn) {
  if (g_loop_ended.load()) return false;
  PostQueue& q = post_queue();
  std::lock_guard lock(q.mutex);
  q.items.push_back(std::move(fn));
  if (q.scheduled) return true;
  q.scheduled = true;
  // A source attached to the default context, never g_main_context_invoke: that runs fn
  // at once on the calling thread when nobody owns the context (before the loop runs).
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_can_recurse(source, TRUE);
  g_source_set_callback(source, run_posted, nullptr, nullptr);
  g_source_attach(source, nullptr);
  g_source_unref(source);
  return true;
}

namespace gtk {
void mark_main_thread() { g_main_thread.store(std::this_thread::get_id()); }
void mark_loop_ended() { g_loop_ended.store(true); }
}  // namespace gtk

}  // namespace fw
