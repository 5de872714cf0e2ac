#pragma once
// The GTK side's own state: the application object, the one web context, the registry of
// open windows. Private to framework/gtk.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <framework/app.h>
#include <framework/builder.h>
#include <framework/detail/events.h>
#include <framework/detail/router.h>

namespace fw::gtk {

class GtkApp;

// One open window with its webview. Created, changed and destroyed on the main thread; the
// `alive` flag may be read from any thread.
struct WindowEntry {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* webview = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  std::atomic<bool> alive{true};
  // The address of the document that the webview shows, as it was when that document
  // committed, and a number that changes with each new one. While a load is on its way the
  // engine's own address can already be the next page's (for a load the shell starts, at
  // once), though the document is still the old one: page messages and the current address
  // are the document's, so they read these.
  std::string committed_uri;
  uint64_t document = 0;
  // Whether messages from one sending address are of the committed document's origin.
  struct SenderCheck {
    uint64_t document = 0;
    std::string address;
    bool local = false;
    bool same_origin = false;
  } sender_check;
  bool fullscreen = false;
  bool maximized = false;
  bool minimized = false;
  // The inner size last asked for and not yet used by a centring: a resize takes effect only
  // after the window manager answers, so a centre right after it must use the new size.
  int requested_width = 0;
  int requested_height = 0;
  // A size (and centring) asked for while the window was maximised or full screen is asked
  // for again once the window system has sized the window for the state it left, and then
  // while the page's size differs from it. GTK measures client-side decorations for the state
  // it believes in, and under Wayland it picks a size of its own on leaving that state: asked
  // once, a title bar hidden in full screen or a shadow left out while maximised would end up
  // inside the page's size.
  struct OwedSize {
    int width = 0, height = 0;
    bool center = false;
    bool state_left = false;
    gint64 watch_until = 0;  // monotonic µs
    int asks = 0;
    bool ask_pending = false;
    // Leaving a state, the first configure is the window system's own choice: allocations
    // count only once the size was asked for again after it.
    bool after_configure = true;
  };
  std::optional<OwedSize> owed_size;
  std::vector<std::function<void(const WindowEvent&)>> event_handlers;
  // Replies of dropped messages: held unanswered, since a released reply would settle the
  // page's promise with undefined. Bounded so that a hostile page cannot grow them for ever.
  std::deque<WebKitScriptMessageReply*> held_replies;
  std::weak_ptr<GtkApp> app;
};

using EntryPtr = std::shared_ptr<WindowEntry>;

inline constexpr size_t MAX_HELD_REPLIES = 256;
inline constexpr std::string_view WINDOW_NOT_FOUND_TEXT = "window not found";
inline constexpr std::string_view DOCUMENT_GONE_TEXT = "the calling page is gone";

class GtkApp final : public App, public std::enable_shared_from_this<GtkApp> {
 public:
  GtkApp(AppContext context, std::string invoke_key, InvokeHandler handler);
  ~GtkApp() override;

  // App
  WebviewPtr get_window(const std::string& label) override;
  Result<WebviewPtr> build_window(WindowConfig config) override;
  Result<void> emit(const std::string& event, const Json& payload) override;
  Result<void> emit_to(const std::string& target, const std::string& event, const Json& payload) override;
  Result<void> request_exit(int code) override;
  void cleanup_before_exit() override;
  StateRegistry& state() override { return m_state; }
  TaskRuntime& runtime() override { return m_runtime; }

  // Made on the main thread by the builder, after gtk_init.
  Result<void> init_web(GtkApplication* gtk_app);

  const AppContext& context() const { return m_context; }
  const detail::Router& router() const { return m_router; }
  detail::Router& router() { return m_router; }
  const std::shared_ptr<detail::EventRegistry>& events() const { return m_events; }
  WebKitWebContext* web_context() const { return m_web_context; }
  WebKitWebsiteDataManager* data_manager() const { return m_data_manager; }

  EntryPtr find(const std::string& label) const;
  std::vector<EntryPtr> entries() const;
  WebviewPtr handle_for(const EntryPtr& entry);
  // Called when a window's GTK object goes away (main thread).
  void forget(const EntryPtr& entry);

  // The exit status asked for by request_exit, if any.
  std::optional<int> requested_exit() const;

 private:
  Result<WebviewPtr> build_window_on_main(WindowConfig config);
  Result<void> dispatch_event(std::vector<detail::EventRegistry::Target> targets, const std::string& event,
                              const Json& payload);
  std::string page_api_source() const;

  AppContext m_context;
  std::string m_invoke_key;
  detail::Router m_router;
  std::shared_ptr<detail::EventRegistry> m_events;
  StateRegistry m_state;
  TaskRuntime m_runtime;

  GtkApplication* m_gtk_app = nullptr;
  WebKitWebsiteDataManager* m_data_manager = nullptr;
  WebKitWebContext* m_web_context = nullptr;

  mutable std::mutex m_mutex;  // guards m_windows and m_exit_code
  std::map<std::string, EntryPtr, std::less<>> m_windows;
  std::optional<int> m_exit_code;
};

// framework/gtk/window.cpp
// With a document, the handle of a call: its current address is the calling document's, and
// none once another document has taken the webview's place.
WebviewPtr make_webview_handle(const EntryPtr& entry, std::optional<uint64_t> document = std::nullopt);
Result<EntryPtr> create_window(GtkApp& app, GtkApplication* gtk_app, const WindowConfig& config,
                               const std::string& page_api);

// framework/gtk/bridge.cpp
void attach_message_handler(const EntryPtr& entry);
void release_held_replies(WindowEntry& entry);

// framework/gtk/scheme.cpp
void register_app_scheme(GtkApp& app, WebKitWebContext* context);

// framework/gtk/core_window.cpp
void register_window_groups(GtkApp& app);

// framework/gtk/main_thread.cpp
void mark_main_thread();
void mark_loop_ended();

}  // namespace fw::gtk
