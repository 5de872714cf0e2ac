#pragma once
// A webview and an application without GTK, and helpers shared by the tests.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <framework/access.h>
#include <framework/app.h>
#include <framework/command.h>
#include <framework/context.h>

namespace fwtest {

using fw::Json;

class FakeWebview : public fw::Webview {
 public:
  FakeWebview(std::string label, std::string window_label, std::string url = "https://panel.velto.example/app")
      : m_label(std::move(label)), m_window_label(std::move(window_label)), m_url(std::move(url)) {}
  std::string label() const override { return m_label; }
  std::string window_label() const override { return m_window_label; }
  fw::Result<std::string> current_url() const override { return m_url; }
  fw::Result<void> show() override { return {}; }
  fw::Result<void> set_focus() override { return {}; }
  fw::Result<void> set_fullscreen(bool) override { return {}; }
  fw::Result<void> maximize() override { return {}; }
  fw::Result<void> unmaximize() override { return {}; }
  fw::Result<void> set_inner_size(double, double) override { return {}; }
  fw::Result<void> center() override { return {}; }
  fw::Result<void> close() override { return {}; }
  fw::Result<void> set_decorations(bool) override { return {}; }
  fw::Result<void> navigate(const std::string&) override { return {}; }
  fw::Result<void> clear_browsing_data() override { return {}; }
  fw::Result<void> on_window_event(std::function<void(const fw::WindowEvent&)>) override { return {}; }
  fw::Result<void> with_native_webview(std::function<void(WebKitWebView*)>) override {
    return fw::Error("no native webview in tests");
  }

 private:
  std::string m_label, m_window_label, m_url;
};

class FakeApp : public fw::App {
 public:
  struct Emitted {
    std::string target, event;
    Json payload;
  };
  fw::WebviewPtr get_window(const std::string&) override { return nullptr; }
  fw::Result<fw::WebviewPtr> build_window(fw::WindowConfig) override { return fw::Error("no windows in tests"); }
  fw::Result<void> emit(const std::string& event, const Json& payload) override {
    std::lock_guard lock(mutex);
    emitted.push_back({"", event, payload});
    return {};
  }
  fw::Result<void> emit_to(const std::string& target, const std::string& event, const Json& payload) override {
    if (target == "gone") return fw::Error("window gone not found");
    std::lock_guard lock(mutex);
    emitted.push_back({target, event, payload});
    return {};
  }
  fw::Result<void> request_exit(int) override { return {}; }
  void cleanup_before_exit() override {}
  fw::StateRegistry& state() override { return m_state; }
  fw::TaskRuntime& runtime() override { return m_runtime; }

  std::mutex mutex;
  std::vector<Emitted> emitted;

 private:
  fw::StateRegistry m_state;
  fw::TaskRuntime m_runtime{2, 8};
};

// What a reply's sink received. Shared so the sink may outlive the test's view of it.
struct Answer {
  std::mutex mutex;
  int count = 0;
  bool ok = false;
  std::string text;

  fw::Reply reply() {
    return fw::Reply([this](bool is_ok, std::string t) {
      std::lock_guard lock(mutex);
      ++count;
      ok = is_ok;
      text = std::move(t);
    });
  }
};

inline constexpr const char* PANEL_HOST = "panel.velto.example";
inline constexpr const char* SECOND_HOST = "play.velto.example";
inline constexpr const char* SERVICE_DOMAIN = "velto.example";

inline fw::CommandGrant make_grant(std::optional<std::string> remote_pattern) {
  fw::CommandGrant g;
  for (const char* glob : {"main", "velto-battle-*", "private-*"}) g.window_globs.emplace_back(glob);
  if (remote_pattern) {
    g.origin.kind = fw::GrantOrigin::Kind::Remote;
    auto compiled = url::UrlPattern::create(*remote_pattern, /*widen_for_origin=*/true);
    g.origin.remote = fw::RemoteOriginPattern{*remote_pattern, std::move(*compiled)};
  }
  return g;
}

// The shape of the program's real table: each key maps to four grants (local, then the
// three remote origins), each with the window globs "main", "velto-battle-*", "private-*".
inline fw::CommandAccessTable make_table(const std::vector<std::string>& keys) {
  fw::CommandAccessTable t;
  t.has_app_manifest = true;
  for (const auto& key : keys) {
    auto& grants = t.allowed_commands[key];
    grants.push_back(make_grant(std::nullopt));
    grants.push_back(make_grant(std::string("https://") + PANEL_HOST));
    grants.push_back(make_grant(std::string("https://") + SECOND_HOST));
    grants.push_back(make_grant(std::string("https://*.") + SERVICE_DOMAIN));
  }
  return t;
}

inline fw::CallOrigin local_origin() { return {true, ""}; }
inline fw::CallOrigin remote_origin(std::string url) { return {false, std::move(url)}; }

}  // namespace fwtest
