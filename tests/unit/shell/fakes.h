#pragma once
// Fakes of the framework's window and application handles that record what commands ask of
// them.

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <framework/app.h>
#include <framework/command.h>

namespace shell_test {

class FakeWebview : public fw::Webview {
 public:
  explicit FakeWebview(std::string label, std::optional<std::string> url = std::nullopt)
      : m_label(label), m_window_label(std::move(label)), m_url(std::move(url)) {}

  std::string label() const override { return m_label; }
  std::string window_label() const override { return m_window_label; }
  base::Result<std::string> current_url() const override {
    if (!m_url) return base::Error("no address");
    return *m_url;
  }
  base::Result<void> show() override { return record("show"); }
  base::Result<void> set_focus() override { return record("set_focus"); }
  base::Result<void> set_fullscreen(bool on) override { return record(on ? "fullscreen on" : "fullscreen off"); }
  base::Result<void> maximize() override { return record("maximize"); }
  base::Result<void> unmaximize() override { return record("unmaximize"); }
  base::Result<void> set_inner_size(double w, double h) override {
    return record("size " + number(w) + "x" + number(h), "size");
  }
  base::Result<void> center() override { return record("center"); }
  base::Result<void> close() override { return record("close"); }
  base::Result<void> set_decorations(bool on) override { return record(on ? "decorations on" : "decorations off"); }
  base::Result<void> navigate(const std::string& url) override { return record("navigate " + url); }
  base::Result<void> clear_browsing_data() override { return record("clear"); }
  base::Result<void> on_window_event(std::function<void(const fw::WindowEvent&)>) override { return record("on_event"); }
  base::Result<void> with_native_webview(std::function<void(WebKitWebView*)>) override { return record("native"); }

  std::vector<std::string> requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }
  // Requests whose name (first word, or the whole text) is listed fail.
  void fail(std::string request) { m_failing.insert(std::move(request)); }

  std::string m_label, m_window_label;
  std::optional<std::string> m_url;

 private:
  static std::string number(double v) {
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
  }
  base::Result<void> record(std::string request, std::string name = {}) {
    std::lock_guard lock(m_mutex);
    m_requests.push_back(request);
    if (m_failing.count(name.empty() ? request : name)) return base::Error(request + " failed");
    return {};
  }
  mutable std::mutex m_mutex;
  std::vector<std::string> m_requests;
  std::set<std::string> m_failing;
};

class FakeApp : public fw::App {
 public:
  fw::WebviewPtr get_window(const std::string& label) override {
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second;
  }
  base::Result<fw::WebviewPtr> build_window(fw::WindowConfig config) override {
    std::lock_guard lock(m_mutex);
    built.push_back(config);
    if (!build_error.empty()) return base::Error(build_error);
    auto view = std::make_shared<FakeWebview>(config.label, config.url);
    m_windows[config.label] = view;
    last_built = view;
    return fw::WebviewPtr(view);
  }
  base::Result<void> emit(const std::string&, const fw::Json&) override { return {}; }
  base::Result<void> request_exit(int) override { return {}; }
  void cleanup_before_exit() override {}
  fw::StateRegistry& state() override { return m_state; }
  fw::TaskRuntime& runtime() override { return m_runtime; }

  void add_window(std::shared_ptr<FakeWebview> view) {
    std::lock_guard lock(m_mutex);
    m_windows[view->label()] = view;
  }

  std::vector<fw::WindowConfig> built;
  std::shared_ptr<FakeWebview> last_built;
  std::string build_error;

 private:
  std::mutex m_mutex;
  std::map<std::string, fw::WebviewPtr> m_windows;
  fw::StateRegistry m_state;
  fw::TaskRuntime m_runtime{2, 2};
};

// An app that outlives every task it runs: a task holding the last reference would otherwise
// destroy the runtime from one of its own workers.
inline std::shared_ptr<FakeApp> leaked_app() {
  static auto* keep = new std::vector<std::shared_ptr<FakeApp>>();
  keep->push_back(std::make_shared<FakeApp>());
  return keep->back();
}

// A call whose reply lands in a future: (ok, text).
struct Answer {
  bool ok = false;
  std::string text;
};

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

}  // namespace shell_test
