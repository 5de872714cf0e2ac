#pragma once
// The framework's window and application handles without GTK. They record what is asked of
// them, and a request can be told to fail, so a test sees the order of requests and the path
// taken when one is refused.

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <framework/app.h>
#include <framework/command.h>

namespace test_fakes {

class FakeWebview : public fw::Webview {
 public:
  explicit FakeWebview(std::string label, std::optional<std::string> url = std::nullopt)
      : m_label(label), m_window_label(std::move(label)), m_url(std::move(url)) {}

  std::string label() const override { return m_label; }
  std::string window_label() const override {
    std::lock_guard lock(m_mutex);
    return m_window_label;
  }
  fw::Result<std::string> current_url() const override {
    std::lock_guard lock(m_mutex);
    if (!m_url) return fw::Error("window not found");
    return *m_url;
  }
  fw::Result<void> show() override { return record("show"); }
  fw::Result<void> set_focus() override { return record("set_focus"); }
  fw::Result<void> set_fullscreen(bool on) override { return record(on ? "fullscreen on" : "fullscreen off"); }
  fw::Result<void> maximize() override { return record("maximize"); }
  fw::Result<void> unmaximize() override { return record("unmaximize"); }
  fw::Result<void> set_inner_size(double w, double h) override { return record("size " + number(w) + "x" + number(h)); }
  fw::Result<void> center() override { return record("center"); }
  fw::Result<void> close() override { return record("close"); }
  fw::Result<void> set_decorations(bool on) override { return record(on ? "decorations on" : "decorations off"); }
  fw::Result<void> navigate(const std::string& url) override { return record("navigate " + url); }
  fw::Result<void> clear_browsing_data() override { return record("clear"); }
  fw::Result<void> on_window_event(std::function<void(const fw::WindowEvent&)> handler) override {
    std::lock_guard lock(m_mutex);
    m_handlers.push_back(std::move(handler));
    return {};
  }
  fw::Result<void> with_native_webview(std::function<void(WebKitWebView*)>) override { return record("native"); }

  std::vector<std::string> requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }
  // A request fails when its whole text or its first word is listed.
  void fail(std::string request) {
    std::lock_guard lock(m_mutex);
    m_failing.insert(std::move(request));
  }
  void set_url(std::optional<std::string> url) {
    std::lock_guard lock(m_mutex);
    m_url = std::move(url);
  }
  void set_window_label(std::string label) {
    std::lock_guard lock(m_mutex);
    m_window_label = std::move(label);
  }
  // Hands the event to every handler given to on_window_event, outside the lock.
  void deliver(const fw::WindowEvent& event) {
    std::vector<std::function<void(const fw::WindowEvent&)>> handlers;
    {
      std::lock_guard lock(m_mutex);
      handlers = m_handlers;
    }
    for (auto& h : handlers) h(event);
  }
  size_t handler_count() const {
    std::lock_guard lock(m_mutex);
    return m_handlers.size();
  }

 private:
  static std::string number(double v) {
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
  }
  fw::Result<void> record(std::string request) {
    std::lock_guard lock(m_mutex);
    m_requests.push_back(request);
    if (m_failing.count(request) || m_failing.count(request.substr(0, request.find(' '))))
      return fw::Error(request + " failed");
    return {};
  }
  const std::string m_label;
  mutable std::mutex m_mutex;
  std::string m_window_label;
  std::optional<std::string> m_url;
  std::vector<std::string> m_requests;
  std::set<std::string> m_failing;
  std::vector<std::function<void(const fw::WindowEvent&)>> m_handlers;
};

// Windows are the ones added or built; build_window fails with build_error when it is set.
// Events sent are recorded; emit_to a window labelled "gone" fails as for a closed window.
class FakeApp : public fw::App {
 public:
  struct Emitted {
    std::string target, event;
    fw::Json payload;
  };

  explicit FakeApp(unsigned workers = 2, unsigned max_blocking = 2) : m_runtime(workers, max_blocking) {}

  fw::WebviewPtr get_window(const std::string& label) override {
    std::lock_guard lock(mutex);
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second;
  }
  fw::Result<fw::WebviewPtr> build_window(fw::WindowConfig config) override {
    std::lock_guard lock(mutex);
    built.push_back(config);
    if (!build_error.empty()) return fw::Error(build_error);
    auto view = std::make_shared<FakeWebview>(config.label, config.url);
    m_windows[config.label] = view;
    last_built = view;
    return fw::WebviewPtr(view);
  }
  fw::Result<void> emit(const std::string& event, const fw::Json& payload) override {
    std::lock_guard lock(mutex);
    emitted.push_back({"", event, payload});
    return {};
  }
  fw::Result<void> emit_to(const std::string& target, const std::string& event, const fw::Json& payload) override {
    if (target == "gone") return fw::Error("window gone not found");
    std::lock_guard lock(mutex);
    emitted.push_back({target, event, payload});
    return {};
  }
  fw::Result<void> request_exit(int) override { return {}; }
  void cleanup_before_exit() override {}
  fw::StateRegistry& state() override { return m_state; }
  fw::TaskRuntime& runtime() override { return m_runtime; }

  void add_window(std::shared_ptr<FakeWebview> view) {
    std::lock_guard lock(mutex);
    m_windows[view->label()] = view;
  }

  std::mutex mutex;
  std::vector<fw::WindowConfig> built;
  std::shared_ptr<FakeWebview> last_built;
  std::string build_error;
  std::vector<Emitted> emitted;

 private:
  std::map<std::string, fw::WebviewPtr> m_windows;
  fw::StateRegistry m_state;
  fw::TaskRuntime m_runtime;
};

// An app that outlives every task it runs: a task holding the last reference would otherwise
// destroy the runtime from one of its own workers.
inline std::shared_ptr<FakeApp> leaked_app() {
  static auto* keep = new std::vector<std::shared_ptr<FakeApp>>();
  keep->push_back(std::make_shared<FakeApp>());
  return keep->back();
}

// The reply of a call, captured: (ok, text).
struct Answer {
  bool ok = false;
  std::string text;
  bool operator==(const Answer&) const = default;
};

// A call whose reply lands in a future.
struct CallProbe {
  std::shared_ptr<std::promise<Answer>> promise = std::make_shared<std::promise<Answer>>();
  std::future<Answer> future = promise->get_future();

  fw::CommandCall make(std::string name, fw::Json args, fw::WebviewPtr webview, fw::AppPtr app) {
    fw::CommandCall call;
    call.name = std::move(name);
    call.payload = std::move(args);
    call.webview = std::move(webview);
    call.app = std::move(app);
    call.reply = fw::Reply([p = promise](bool ok, std::string text) { p->set_value({ok, std::move(text)}); });
    return call;
  }
  bool answered_now() { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  Answer wait() {
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return {false, "<no answer>"};
    return future.get();
  }
};

}  // namespace test_fakes
