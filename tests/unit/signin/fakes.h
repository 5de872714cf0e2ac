#pragma once
// A window handle that records requests, and an environment with a private sign-in directory.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <framework/app.h>
#include <framework/command.h>
#include <plenwick/directory.h>

namespace signin_test {

class FakeWindow : public fw::Webview {
 public:
  explicit FakeWindow(std::string label, std::optional<std::string> url)
      : m_label(std::move(label)), m_url(std::move(url)) {}

  std::string label() const override { return m_label; }
  std::string window_label() const override { return m_label; }
  base::Result<std::string> current_url() const override {
    std::lock_guard lock(m_mutex);
    if (!m_url) return base::Error("window not found");
    return *m_url;
  }
  base::Result<void> show() override { return record("show"); }
  base::Result<void> set_focus() override { return record("set_focus"); }
  base::Result<void> set_fullscreen(bool) override { return record("fullscreen"); }
  base::Result<void> maximize() override { return record("maximize"); }
  base::Result<void> unmaximize() override { return record("unmaximize"); }
  base::Result<void> set_inner_size(double, double) override { return record("size"); }
  base::Result<void> center() override { return record("center"); }
  base::Result<void> close() override { return record("close"); }
  base::Result<void> set_decorations(bool) override { return record("decorations"); }
  base::Result<void> navigate(const std::string& url) override { return record("navigate " + url, "navigate"); }
  base::Result<void> clear_browsing_data() override { return record("clear"); }
  base::Result<void> on_window_event(std::function<void(const fw::WindowEvent&)> handler) override {
    std::lock_guard lock(m_mutex);
    m_handlers.push_back(std::move(handler));
    return {};
  }
  base::Result<void> with_native_webview(std::function<void(WebKitWebView*)>) override { return record("native"); }

  std::vector<std::string> requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }
  void fail(std::string name) {
    std::lock_guard lock(m_mutex);
    m_failing.insert(std::move(name));
  }
  void set_url(std::optional<std::string> url) {
    std::lock_guard lock(m_mutex);
    m_url = std::move(url);
  }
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
  base::Result<void> record(std::string request, std::string name = {}) {
    std::lock_guard lock(m_mutex);
    m_requests.push_back(request);
    if (m_failing.count(name.empty() ? request : name)) return base::Error(request + " failed");
    return {};
  }
  std::string m_label;
  mutable std::mutex m_mutex;
  std::optional<std::string> m_url;
  std::vector<std::string> m_requests;
  std::set<std::string> m_failing;
  std::vector<std::function<void(const fw::WindowEvent&)>> m_handlers;
};

class FakeApp : public fw::App {
 public:
  fw::WebviewPtr get_window(const std::string&) override { return nullptr; }
  base::Result<fw::WebviewPtr> build_window(fw::WindowConfig) override { return base::Error("no windows here"); }
  base::Result<void> emit(const std::string&, const fw::Json&) override { return {}; }
  base::Result<void> request_exit(int) override { return {}; }
  void cleanup_before_exit() override {}
  fw::StateRegistry& state() override { return m_state; }
  fw::TaskRuntime& runtime() override { return m_runtime; }

 private:
  fw::StateRegistry m_state;
  fw::TaskRuntime m_runtime{2, 2};
};

// The reply of a call, captured: (ok, text).
struct Answer {
  bool ok = false;
  std::string text;
  bool operator==(const Answer&) const = default;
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
  Answer wait() {
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return {false, "<no answer>"};
    return future.get();
  }
};

// Sets (or, with nullopt, unsets) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (m_old)
      setenv(m_name, m_old->c_str(), 1);
    else
      unsetenv(m_name);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

// A fresh sign-in directory (VELTO_SIGNIN_DIR) and the watermark back at 0.
class SigninDir {
 public:
  SigninDir() : m_path(make()), m_env("VELTO_SIGNIN_DIR", m_path.string()) { plenwick::SIGNED_OUT_WATERMARK.store(0); }
  ~SigninDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
    plenwick::SIGNED_OUT_WATERMARK.store(0);
  }
  const std::filesystem::path& path() const { return m_path; }
  void write_stamp(const std::string& text) const { std::ofstream(m_path / "signed-out-at") << text; }
  bool has(const char* name) const { return std::filesystem::exists(m_path / name); }

 private:
  static std::filesystem::path make() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "signin-unit-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    return tmpl;
  }
  std::filesystem::path m_path;
  ScopedEnv m_env;
};

}  // namespace signin_test
