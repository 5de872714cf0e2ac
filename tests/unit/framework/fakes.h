#pragma once
// The shared window and application fakes as the framework's tests build them, and helpers
// shared by the tests.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <framework/access.h>
#include <framework/app.h>
#include <framework/command.h>
#include <framework/context.h>
#include <framework_fakes.h>

namespace fwtest {

using fw::Json;

// The window label apart from the webview's own, and an address on the panel by default.
class FakeWebview : public test_fakes::FakeWebview {
 public:
  FakeWebview(std::string label, std::string window_label, std::string url = "https://panel.velto.example/app")
      : test_fakes::FakeWebview(std::move(label), std::move(url)) {
    set_window_label(std::move(window_label));
  }
};

// A larger blocking pool than the other areas' tests use.
class FakeApp : public test_fakes::FakeApp {
 public:
  FakeApp() : test_fakes::FakeApp(2, 8) {}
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
