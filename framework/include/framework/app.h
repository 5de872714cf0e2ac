#pragma once
// The application handle that commands and the setup hook receive.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <base/result.h>
#include <framework/json.h>
#include <framework/tasks.h>
#include <framework/webview.h>

namespace fw {

struct WindowConfig {
  enum class Content { Remote, Local } content = Content::Remote;
  std::string label;
  std::string url;  // Remote: an absolute address, already parsed and serialized; Local: "index.html"
  std::string title;
  double width = 800, height = 600;  // inner size, logical pixels
  std::optional<std::pair<double, double>> min_size, max_size;
  bool maximized = false;
  bool visible = true;
  bool resizable = true;
  bool decorated = true;
  bool focused = true;
  bool center = false;
  bool drag_drop_handler = true;
  // The program's own scripts, injected after the framework's page API, top frame only.
  std::vector<std::string> init_scripts;
};

// Managed state by type: the first registration of a type wins.
class StateRegistry {
 public:
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(m_mutex);
    return m_values.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(std::type_index(typeid(T)));
    return it == m_values.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex m_mutex;
  std::unordered_map<std::type_index, std::shared_ptr<void>> m_values;
};

class App {
 public:
  virtual ~App() = default;
  // The open window whose webview has this label, or null.
  virtual WebviewPtr get_window(const std::string& label) = 0;
  // Builds a window with its webview on the main thread; from another thread it waits.
  virtual Result<WebviewPtr> build_window(WindowConfig config) = 0;
  // Sends an event to every page that listens for it (and to native listeners).
  virtual Result<void> emit(const std::string& event, const Json& payload) = 0;
  // Sends an event only to the webview labelled target, when it listens for it.
  virtual Result<void> emit_to(const std::string& target, const std::string& event, const Json& payload) {
    (void)target, (void)event, (void)payload;
    return Error("emit_to is not supported by this application");
  }
  // Asks the event loop to end with this exit status.
  virtual Result<void> request_exit(int code) = 0;
  // Clean-up of application resources before a direct process exit.
  virtual void cleanup_before_exit() = 0;
  virtual StateRegistry& state() = 0;
  virtual TaskRuntime& runtime() = 0;
};

using AppPtr = std::shared_ptr<App>;

}  // namespace fw
