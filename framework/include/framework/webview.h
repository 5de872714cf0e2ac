#pragma once
// The narrow view of a window and its webview that commands work through.
//
// Thread safety: every method may be called from any thread. Requests are carried out on
// the main thread; a method returns once its request has been handed to the event loop
// (window requests) or once the main thread has answered (queries). An error means the
// request could not be delivered or the window is gone.

#include <functional>
#include <memory>
#include <string>

#include <base/result.h>

typedef struct _WebKitWebView WebKitWebView;

namespace fw {

using base::Error;
using base::Result;

struct WindowEvent {
  enum class Kind { Focused, Moved, Resized, CloseRequested, Destroyed, Other } kind = Kind::Other;
  bool focused = false;  // for Focused: true when the window gained the focus
};

class Webview {
 public:
  virtual ~Webview() = default;

  virtual std::string label() const = 0;         // the webview's label
  virtual std::string window_label() const = 0;  // the label of the window that holds it

  // The top frame's address as the web engine shows it now.
  virtual Result<std::string> current_url() const = 0;

  // Window requests, queued to the main thread in call order.
  virtual Result<void> show() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> set_fullscreen(bool on) = 0;
  virtual Result<void> maximize() = 0;
  virtual Result<void> unmaximize() = 0;
  virtual Result<void> set_inner_size(double width, double height) = 0;  // logical pixels
  virtual Result<void> center() = 0;
  virtual Result<void> close() = 0;
  virtual Result<void> set_decorations(bool on) = 0;
  virtual Result<void> navigate(const std::string& url) = 0;
  // Clears every kind of website data of all time (cookies, storage, caches).
  virtual Result<void> clear_browsing_data() = 0;
  // The handler runs on the main thread for each event of the window.
  virtual Result<void> on_window_event(std::function<void(const WindowEvent&)> handler) = 0;
  // Runs fn with the native web view on the main thread. From the main thread it runs at once.
  virtual Result<void> with_native_webview(std::function<void(WebKitWebView*)> fn) = 0;
};

using WebviewPtr = std::shared_ptr<Webview>;

}  // namespace fw
