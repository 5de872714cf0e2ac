// The post-to-main primitive: every other thread reaches GTK and WebKit through it.

#include <framework/main_thread.h>

#include <glib.h>

#include <atomic>
#include <thread>

#include "gtk_app.h"

namespace fw {
namespace {

std::atomic<std::thread::id> g_main_thread{};
std::atomic<bool> g_loop_ended{false};

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

bool on_main_thread() { return g_main_thread.load() == std::this_thread::get_id(); }

bool post_to_main(std::function<void()> fn) {
  if (g_loop_ended.load()) return false;
  // A source attached to the default context, never g_main_context_invoke: that runs fn
  // at once on the calling thread when nobody owns the context (before the loop runs).
  // Sources of one priority run in the order they were attached: call order is kept.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, new std::function<void()>(std::move(fn)), free_posted);
  g_source_attach(source, nullptr);
  g_source_unref(source);
  return true;
}

namespace gtk {
void mark_main_thread() { g_main_thread.store(std::this_thread::get_id()); }
void mark_loop_ended() { g_loop_ended.store(true); }
}  // namespace gtk

}  // namespace fw
