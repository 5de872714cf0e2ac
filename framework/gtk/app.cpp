// The application handle: window registry, events, exit.

#include <cstdio>

#include <framework/detail/core_groups.h>
#include <framework/detail/page_api.h>
#include <framework/main_thread.h>

#include "gtk_app.h"

namespace fw::gtk {
namespace {

std::string label_in_use_text(const std::string& label) {
  return "a webview with label `" + label + "` already exists";
}

// An unset, empty or relative variable is ignored in favour of the home directory: without
// XDG_CACHE_HOME, home /home/u and identifier "demo" give /home/u/.cache/demo.
std::string base_directory(const char* env, const char* fallback_under_home, const std::string& identifier) {
  const char* v = g_getenv(env);
  std::string base = v && v[0] == '/' ? std::string(v) : std::string(g_get_home_dir()) + "/" + fallback_under_home;
  return base + "/" + identifier;
}

// Completes each event call made by dispatch_event. The result is of no interest, but the finish
// call hands over a value or an error that has to be released here.
void finish_js_call(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (v) g_object_unref(v);
  if (error) g_error_free(error);  // a page without the dispatcher, or one navigating away
}

}  // namespace

// The router is built from m_invoke_key and m_context, not from the moved-from parameters, so both
// members must be declared before m_router.
GtkApp::GtkApp(AppContext context, std::string invoke_key, InvokeHandler handler)
    : m_context(std::move(context)),
      m_invoke_key(std::move(invoke_key)),
      m_router(m_invoke_key, m_context.command_access, std::move(handler)),
      m_events(std::make_shared<detail::EventRegistry>()) {
  detail::register_core_groups(m_router, m_events, m_context);
  register_window_groups(*this);
}

// Both pointers are still null if init_web never ran.
GtkApp::~GtkApp() {
  if (m_web_context) g_object_unref(m_web_context);
  if (m_data_manager) g_object_unref(m_data_manager);
}

// Must run before any window is built: it stores the GtkApplication that create_window and
// request_exit use. The data manager comes first because the web context is created from it, and
// the app scheme is registered on that context.
Result<void> GtkApp::init_web(GtkApplication* gtk_app) {
  m_gtk_app = gtk_app;
  const std::string& id = m_context.config.identifier;
  std::string data_dir = base_directory("XDG_DATA_HOME", ".local/share", id);
  std::string cache_dir = base_directory("XDG_CACHE_HOME", ".cache", id);
  m_data_manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                            data_dir.c_str(), "base-cache-directory",
                                                            cache_dir.c_str(), nullptr));
  // A failure is only reported; startup goes on.
  if (g_mkdir_with_parents(data_dir.c_str(), 0700) != 0)
    std::fprintf(stderr, "cannot create the data directory %s\n", data_dir.c_str());
  // Without persistent storage cookies die with the process, and the panel's sign-in with them.
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(m_data_manager),
                                               (data_dir + "/cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  m_web_context = webkit_web_context_new_with_website_data_manager(m_data_manager);
  register_app_scheme(*this, m_web_context);

  // Skips an icon with a zero side or too few bytes, since the pixbuf reads width * height * 4 of
  // them: 32 by 32 needs 4096, in rows of 128.
  if (const auto& icon = m_context.default_window_icon;
      icon && icon->width && icon->height && icon->rgba.size() >= size_t(icon->width) * icon->height * 4) {
    // The bytes are borrowed, not copied, so the pixels in m_context must stay unchanged for as
    // long as GTK holds the icon.
    GBytes* bytes = g_bytes_new_static(icon->rgba.data(), icon->rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon->width),
                                                  int(icon->height), int(icon->width) * 4);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }
  return {};
}

std::string GtkApp::page_api_source() const { return detail::page_api_source(m_context, m_invoke_key); }

// Returns a shared pointer, so the entry outlives the lock even if it is forgotten meanwhile. The
// entry may no longer be alive; callers check that themselves.
EntryPtr GtkApp::find(const std::string& label) const {
  std::lock_guard lock(m_mutex);
  auto it = m_windows.find(label);
  return it == m_windows.end() ? nullptr : it->second;
}

// A snapshot: callers can loop over it without the lock while windows come and go.
std::vector<EntryPtr> GtkApp::entries() const {
  std::lock_guard lock(m_mutex);
  std::vector<EntryPtr> out;
  for (auto& [_, e] : m_windows) out.push_back(e);
  return out;
}

WebviewPtr GtkApp::handle_for(const EntryPtr& entry) { return make_webview_handle(entry); }

void GtkApp::forget(const EntryPtr& entry) {
  {
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(entry->label);
    // The label may by now belong to a newer window, so only this very entry is erased.
    if (it != m_windows.end() && it->second == entry) m_windows.erase(it);
  }
  m_events->forget_webview(entry->label);
}

// A window that is closing but not yet forgotten is reported as null, though its label still
// counts as taken in build_window_on_main.
WebviewPtr GtkApp::get_window(const std::string& label) {
  auto e = find(label);
  return e && e->alive ? make_webview_handle(e) : nullptr;
}

// Callable from any thread. On the main thread it builds directly; elsewhere the work is handed
// over and its own result, success or error, is passed back. An empty r means the loop never ran
// it.
Result<WebviewPtr> GtkApp::build_window(WindowConfig config) {
  if (on_main_thread()) return build_window_on_main(std::move(config));
  auto r = run_on_main([this, config = std::move(config)]() mutable { return build_window_on_main(std::move(config)); });
  if (!r) return Error("event loop is gone");
  return std::move(*r);
}

// The lookup and the insertion lock separately, with create_window between them and no lock held.
// Main thread only, so that two builds on different threads cannot both find a label free.
Result<WebviewPtr> GtkApp::build_window_on_main(WindowConfig config) {
  if (config.label.empty()) return Error("a window needs a label");
  if (find(config.label)) return Error(label_in_use_text(config.label));
  TRY(EntryPtr entry, create_window(*this, m_gtk_app, config, page_api_source()));
  {
    std::lock_guard lock(m_mutex);
    m_windows[entry->label] = entry;
  }
  return make_webview_handle(entry);
}

Result<void> GtkApp::emit(const std::string& event, const Json& payload) {
  return dispatch_event(m_events->targets(event), event, payload);
}

Result<void> GtkApp::emit_to(const std::string& target, const std::string& event, const Json& payload) {
  auto targets = m_events->targets(event);
  // Only documents that listen for the event are candidates, so a target that does not listen gets
  // nothing and the call still succeeds.
  std::erase_if(targets, [&](const detail::EventRegistry::Target& t) { return t.label != target; });
  return dispatch_event(std::move(targets), event, payload);
}

// Success means that the work was posted, or that nobody listens; it does not mean that a page
// received the event. The payload becomes text on the calling thread, so the caller's Json is not
// needed later. The shared pointer keeps the app alive until the posted work has run.
Result<void> GtkApp::dispatch_event(std::vector<detail::EventRegistry::Target> targets, const std::string& event,
                                    const Json& payload) {
  if (targets.empty()) return {};
  std::string payload_text = payload.dump();
  bool posted = post_to_main([self = shared_from_this(), targets = std::move(targets), event,
                              payload_text = std::move(payload_text)] {
    for (const auto& target : targets) {
      // The document that listened may have gone since: the event was not meant for the next.
      if (!self->m_events->is_current(target.label, target.document)) continue;
      auto e = self->find(target.label);
      // The window may have closed between posting and running; the remaining targets are still
      // served.
      if (!e || !e->alive) continue;
      // Data goes in as arguments of the function, never as script text.
      GVariantBuilder args;
      // The dictionary keys become the names the script uses, event and payload. The payload
      // arrives as JSON text, not as an object.
      g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
      g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload_text.c_str()));
      webkit_web_view_call_async_javascript_function(
          e->webview,
          "if (typeof window.__SHELL_EVENT_DISPATCH__ === 'function') window.__SHELL_EVENT_DISPATCH__(event, payload);",
          -1, g_variant_builder_end(&args), nullptr, nullptr, nullptr, finish_js_call, nullptr);
    }
  });
  if (!posted) return Error("event loop is gone");
  return {};
}

// Works from any thread, as the quit itself is posted. The code is stored before the quit because
// the run method reads it once the loop has ended; if several requests run, the last one stored
// counts.
Result<void> GtkApp::request_exit(int code) {
  bool posted = post_to_main([self = shared_from_this(), code] {
    {
      std::lock_guard lock(self->m_mutex);
      self->m_exit_code = code;
    }
    if (self->m_gtk_app) g_application_quit(G_APPLICATION(self->m_gtk_app));
  });
  if (!posted) return Error("event loop is gone");
  return {};
}

// Empty means nobody asked for an exit, which differs from a request with code 0.
std::optional<int> GtkApp::requested_exit() const {
  std::lock_guard lock(m_mutex);
  return m_exit_code;
}

void GtkApp::cleanup_before_exit() {
  // Called on any thread just before a direct exit: no GTK here. What the web engine keeps
  // on disk is already written by its own processes; flush what the process buffers.
  std::fflush(stdout);
  std::fflush(stderr);
}

}  // namespace fw::gtk
