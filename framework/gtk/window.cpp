// Windows with their webview, and the thread-safe handle that commands hold.

#include <algorithm>
#include <cmath>
#include <optional>

#include <framework/main_thread.h>

#include "gtk_app.h"

namespace fw::gtk {
namespace {

int to_pixels(double logical) { return static_cast<int>(std::lround(logical)); }

void dispatch_event(WindowEntry& entry, const WindowEvent& event) {
  // A handler may add handlers; iterate over a copy.
  auto handlers = entry.event_handlers;
  for (auto& h : handlers) h(event);
}

EntryPtr entry_of(gpointer data) { return static_cast<std::weak_ptr<WindowEntry>*>(data)->lock(); }

gpointer new_weak(const EntryPtr& entry) { return new std::weak_ptr<WindowEntry>(entry); }
void free_weak(gpointer p, GClosure*) { delete static_cast<std::weak_ptr<WindowEntry>*>(p); }

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  if (auto e = entry_of(data)) dispatch_event(*e, {WindowEvent::Kind::Focused, true});
  return FALSE;
}
gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  if (auto e = entry_of(data)) dispatch_event(*e, {WindowEvent::Kind::Focused, false});
  return FALSE;
}
void resize_inner(WindowEntry& e, int w, int h) {
  gtk_window_set_default_size(e.window, w, h);
  gtk_window_resize(e.window, w, h);
  e.requested_width = w;
  e.requested_height = h;
}

void center_window(WindowEntry& e) {
  GtkWidget* widget = GTK_WIDGET(e.window);
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                   : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int w = e.requested_width, h = e.requested_height;
  e.requested_width = e.requested_height = 0;
  if (w <= 0 || h <= 0) gtk_window_get_size(e.window, &w, &h);
  gtk_window_move(e.window, area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
}

constexpr int OWED_SIZE_ASKS = 8;
constexpr gint64 OWED_SIZE_WATCH_US = 3 * G_USEC_PER_SEC;

// The page's size that the window system may give for an inner size: the webview's size
// request is its floor.
std::pair<int, int> page_size_for(WindowEntry& e, int w, int h) {
  int min_w = -1, min_h = -1;
  gtk_widget_get_size_request(GTK_WIDGET(e.webview), &min_w, &min_h);
  return {std::max(w, min_w), std::max(h, min_h)};
}

void ask_owed_size(WindowEntry& e) {
  const auto owed = *e.owed_size;
  resize_inner(e, owed.width, owed.height);
  // GTK asks nothing when the size is the one it asked for last, even when GDK has since
  // sized the window otherwise (under Wayland at scale 2 it adds the shadow twice on leaving
  // the maximised state): the window is then sized from the page's size, what is around the
  // page kept as it is.
  GtkAllocation win, page;
  gtk_widget_get_allocation(GTK_WIDGET(e.window), &win);
  gtk_widget_get_allocation(GTK_WIDGET(e.webview), &page);
  auto [pw, ph] = page_size_for(e, owed.width, owed.height);
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(e.window));
  if (gdk_window && (page.width != pw || page.height != ph))
    gdk_window_resize(gdk_window, pw + win.width - page.width, ph + win.height - page.height);
  if (owed.center) center_window(e);
}

// Asks the owed size again from the main loop, after the event at hand is fully handled
// (GTK ignores a resize asked for inside an allocation).
void ask_owed_size_soon(const EntryPtr& e) {
  if (e->owed_size->ask_pending) return;
  e->owed_size->ask_pending = true;
  ++e->owed_size->asks;
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer p) -> gboolean {
        auto entry = entry_of(p);
        if (!entry || !entry->alive || !entry->owed_size) return G_SOURCE_REMOVE;
        entry->owed_size->ask_pending = false;
        ask_owed_size(*entry);
        return G_SOURCE_REMOVE;
      },
      new_weak(e), [](gpointer p) { free_weak(p, nullptr); });
}

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  if (auto e = entry_of(data)) {
    // The first configure after leaving the state is the window system's (under Wayland,
    // GTK's own choice: the size it kept from before the window was maximised, shadow and
    // all); a size asked for earlier comes after it.
    if (e->owed_size && e->owed_size->state_left && e->owed_size->after_configure && e->owed_size->asks == 0)
      ask_owed_size_soon(e);
    dispatch_event(*e, {WindowEvent::Kind::Moved});
    dispatch_event(*e, {WindowEvent::Kind::Resized});
  }
  return FALSE;
}
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  if (auto e = entry_of(data)) dispatch_event(*e, {WindowEvent::Kind::CloseRequested});
  return FALSE;
}
gboolean on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
  if (auto e = entry_of(data)) {
    e->fullscreen = ev->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    e->maximized = ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    e->minimized = ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
    if (e->owed_size && !e->owed_size->state_left && !e->fullscreen && !e->maximized) {
      e->owed_size->state_left = true;
      e->owed_size->watch_until = g_get_monotonic_time() + OWED_SIZE_WATCH_US;
    }
    dispatch_event(*e, {WindowEvent::Kind::Other});
  }
  return FALSE;
}
// Page events are the document's: a new one (a navigation, a reload) starts without the
// listeners of the one before and gets none of the events sent to it. Its address, read as
// it commits, is the one its messages are judged by.
void on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer data) {
  if (load_event != WEBKIT_LOAD_COMMITTED) return;
  auto e = entry_of(data);
  if (!e || !e->alive) return;
  const char* uri = webkit_web_view_get_uri(e->webview);
  e->committed_uri = uri ? uri : "";
  ++e->document;
  if (auto app = e->app.lock()) app->events()->new_document(e->label);
}

// The webview's allocation is the page's size: once the owed size was asked for again, it is
// asked once more while the two differ: a bounded number of times, for a short while.
void on_webview_allocate(GtkWidget*, GdkRectangle* alloc, gpointer data) {
  auto e = entry_of(data);
  if (!e || !e->owed_size || !e->owed_size->state_left || e->fullscreen || e->maximized) return;
  if (e->owed_size->after_configure && e->owed_size->asks == 0) return;
  const auto& owed = *e->owed_size;
  if (owed.asks >= OWED_SIZE_ASKS || g_get_monotonic_time() > owed.watch_until) {
    e->owed_size.reset();
    return;
  }
  if (std::pair{alloc->width, alloc->height} != page_size_for(*e, owed.width, owed.height)) ask_owed_size_soon(e);
}

void on_destroy(GtkWidget*, gpointer data) {
  auto e = entry_of(data);
  if (!e || !e->alive) return;
  e->alive = false;
  dispatch_event(*e, {WindowEvent::Kind::Destroyed});
  e->event_handlers.clear();
  release_held_replies(*e);
  if (auto app = e->app.lock()) app->forget(e);
  e->window = nullptr;
  e->webview = nullptr;
  if (e->ucm) g_object_unref(std::exchange(e->ucm, nullptr));
}

// The framework's file drop handler: drops of files from outside the window are taken away
// from the page, so the web engine neither shows nor loads them. It reports nothing.
bool is_external_file_drag(GtkWidget* widget, GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context)) return false;
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  (void)widget;
  return false;
}
gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!is_external_file_drag(widget, context)) return FALSE;
  gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
  return TRUE;
}
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!is_external_file_drag(widget, context)) return FALSE;
  gtk_drag_finish(context, FALSE, FALSE, time);
  return TRUE;
}

void add_script(WebKitUserContentManager* ucm, const std::string& source) {
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

// ---------------------------------------------------------------------------------------
// The handle: a label and a weak reference; every request is carried out on the main thread.

class WebviewHandle final : public Webview {
 public:
  WebviewHandle(std::string label, std::weak_ptr<WindowEntry> entry, std::optional<uint64_t> document)
      : m_label(std::move(label)), m_entry(std::move(entry)), m_document(document) {}

  std::string label() const override { return m_label; }
  std::string window_label() const override { return m_label; }

  Result<std::string> current_url() const override {
    auto r = run_on_main([weak = m_entry, document = m_document]() -> Result<std::string> {
      auto e = weak.lock();
      if (!e || !e->alive) return Error(std::string(WINDOW_NOT_FOUND_TEXT));
      // A call's handle answers for the document that made the call, even from a task that
      // runs after the webview has moved on.
      if (document && *document != e->document) return Error(std::string(DOCUMENT_GONE_TEXT));
      return e->committed_uri;
    });
    if (!r) return Error("event loop is gone");
    return std::move(*r);
  }

  Result<void> show() override {
    return request([](WindowEntry& e) {
      gtk_widget_show(GTK_WIDGET(e.window));
      gtk_window_present(e.window);
    });
  }
  Result<void> set_focus() override {
    return request([](WindowEntry& e) {
      gtk_window_present(e.window);
      gtk_widget_grab_focus(GTK_WIDGET(e.webview));
    });
  }
  Result<void> set_fullscreen(bool on) override {
    return request([on](WindowEntry& e) {
      // A size owed from before is not asked for when this state is left again.
      if (on) e.owed_size.reset();
      on ? gtk_window_fullscreen(e.window) : gtk_window_unfullscreen(e.window);
    });
  }
  Result<void> maximize() override {
    return request([](WindowEntry& e) {
      e.owed_size.reset();
      gtk_window_maximize(e.window);
    });
  }
  Result<void> unmaximize() override {
    return request([](WindowEntry& e) { gtk_window_unmaximize(e.window); });
  }
  Result<void> set_inner_size(double width, double height) override {
    // GTK sizes are logical pixels; the window's scale factor makes them physical.
    return request([w = to_pixels(width), h = to_pixels(height)](WindowEntry& e) {
      // Asked at once as well: without a window manager the state never changes. Outside
      // those states the size is watched too: under Wayland at scale 2, GTK sizes a window whose
      // frame has just come back with the shadow counted twice.
      if (e.fullscreen || e.maximized) {
        e.owed_size = WindowEntry::OwedSize{w, h, false};
      } else {
        e.owed_size = WindowEntry::OwedSize{.width = w,
                                            .height = h,
                                            .state_left = true,
                                            .watch_until = g_get_monotonic_time() + OWED_SIZE_WATCH_US,
                                            .after_configure = false};
      }
      resize_inner(e, w, h);
    });
  }
  Result<void> center() override {
    return request([](WindowEntry& e) {
      if (e.owed_size) e.owed_size->center = true;
      center_window(e);
    });
  }
  Result<void> close() override {
    return request([](WindowEntry& e) {
      // gtk_window_close does nothing to a window that was never shown.
      if (gtk_widget_get_realized(GTK_WIDGET(e.window))) gtk_window_close(e.window);
      else gtk_widget_destroy(GTK_WIDGET(e.window));
    });
  }
  Result<void> set_decorations(bool on) override {
    return request([on](WindowEntry& e) {
      // A frame that changes after a size was asked changes the page's size by design.
      if (e.owed_size && !e.owed_size->after_configure) e.owed_size.reset();
      gtk_window_set_decorated(e.window, on);
    });
  }
  Result<void> navigate(const std::string& url) override {
    return request([url](WindowEntry& e) { webkit_web_view_load_uri(e.webview, url.c_str()); });
  }
  Result<void> clear_browsing_data() override {
    return request([](WindowEntry& e) {
      WebKitWebsiteDataManager* dm = webkit_web_view_get_website_data_manager(e.webview);
      webkit_website_data_manager_clear(dm, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, nullptr, nullptr);
    });
  }
  Result<void> on_window_event(std::function<void(const WindowEvent&)> handler) override {
    return request([h = std::move(handler)](WindowEntry& e) mutable { e.event_handlers.push_back(std::move(h)); },
                   Mode::Queue);
  }
  Result<void> with_native_webview(std::function<void(WebKitWebView*)> fn) override {
    return request([fn = std::move(fn)](WindowEntry& e) { fn(e.webview); });
  }

 private:
  enum class Mode { AtOnceOnMain, Queue };

  // Window requests go through the main loop so that they keep their call order; on the
  // main thread a request runs at once, except where the caller expects a later effect.
  template <class F>
  Result<void> request(F&& fn, Mode mode = Mode::AtOnceOnMain) const {
    auto entry = m_entry.lock();
    if (!entry || !entry->alive) return Error(std::string(WINDOW_NOT_FOUND_TEXT));
    if (mode == Mode::AtOnceOnMain && on_main_thread()) {
      fn(*entry);
      return {};
    }
    bool posted = post_to_main([weak = m_entry, fn = std::forward<F>(fn)]() mutable {
      if (auto e = weak.lock(); e && e->alive) fn(*e);
    });
    if (!posted) return Error("event loop is gone");
    return {};
  }

  std::string m_label;
  std::weak_ptr<WindowEntry> m_entry;
  std::optional<uint64_t> m_document;  // for the handle of a call: the calling document
};

}  // namespace

WebviewPtr make_webview_handle(const EntryPtr& entry, std::optional<uint64_t> document) {
  return std::make_shared<WebviewHandle>(entry->label, entry, document);
}

Result<EntryPtr> create_window(GtkApp& app, GtkApplication* gtk_app, const WindowConfig& config,
                               const std::string& page_api) {
  auto entry = std::make_shared<WindowEntry>();
  entry->label = config.label;
  entry->app = app.weak_from_this();

  entry->ucm = webkit_user_content_manager_new();
  if (!page_api.empty()) add_script(entry->ucm, page_api);
  for (const auto& s : config.init_scripts) add_script(entry->ucm, s);
  attach_message_handler(entry);

  WebKitSettings* settings = webkit_settings_new();
  // The developer tools toggle of the webview group needs the inspector.
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  auto* webview = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(),
                                               "user-content-manager", entry->ucm, "settings", settings,
                                               nullptr));
  g_object_unref(settings);
  entry->webview = webview;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  entry->window = GTK_WINDOW(window);
  if (gtk_app) gtk_window_set_application(entry->window, gtk_app);
  gtk_window_set_title(entry->window, config.title.c_str());
  gtk_window_set_default_size(entry->window, to_pixels(config.width), to_pixels(config.height));
  GdkGeometry hints{};
  int mask = 0;
  // The minimum is the page's: asked of the webview, so that GTK adds whatever it draws around
  // it (a title bar and shadow of its own under Wayland) instead of taking them out of it.
  if (config.min_size)
    gtk_widget_set_size_request(GTK_WIDGET(webview), to_pixels(config.min_size->first),
                                to_pixels(config.min_size->second));
  if (config.max_size) {
    hints.max_width = to_pixels(config.max_size->first);
    hints.max_height = to_pixels(config.max_size->second);
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask) gtk_window_set_geometry_hints(entry->window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  gtk_window_set_resizable(entry->window, config.resizable);
  gtk_window_set_decorated(entry->window, config.decorated);
  gtk_window_set_focus_on_map(entry->window, config.focused);
  if (config.center) gtk_window_set_position(entry->window, GTK_WIN_POS_CENTER);
  if (config.maximized) gtk_window_maximize(entry->window);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(webview));
  gtk_widget_set_can_focus(GTK_WIDGET(webview), TRUE);

  auto connect = [&](GtkWidget* w, const char* signal, GCallback cb) {
    g_signal_connect_data(w, signal, cb, new_weak(entry), free_weak, G_CONNECT_DEFAULT);
  };
  connect(window, "focus-in-event", G_CALLBACK(on_focus_in));
  connect(window, "focus-out-event", G_CALLBACK(on_focus_out));
  connect(window, "configure-event", G_CALLBACK(on_configure));
  connect(window, "delete-event", G_CALLBACK(on_delete));
  connect(window, "window-state-event", G_CALLBACK(on_window_state));
  connect(window, "destroy", G_CALLBACK(on_destroy));
  connect(GTK_WIDGET(webview), "load-changed", G_CALLBACK(on_load_changed));
  g_signal_connect_data(webview, "size-allocate", G_CALLBACK(on_webview_allocate), new_weak(entry), free_weak,
                        G_CONNECT_AFTER);
  if (config.drag_drop_handler) {
    g_signal_connect(webview, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
    g_signal_connect(webview, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  }

  if (config.content == WindowConfig::Content::Local) {
    std::string path = config.url;
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    webkit_web_view_load_uri(webview, ("app://localhost/" + path).c_str());
  } else {
    webkit_web_view_load_uri(webview, config.url.c_str());
  }

  gtk_widget_show(GTK_WIDGET(webview));
  if (config.focused) gtk_widget_grab_focus(GTK_WIDGET(webview));
  if (config.visible) gtk_widget_show(window);
  return entry;
}

}  // namespace fw::gtk
