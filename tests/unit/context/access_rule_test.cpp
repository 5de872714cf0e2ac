// The compiled-in table under the framework's access rule: every key, for each window label
// and page origin, is admitted exactly when the label and the origin are, by the grants that
// match; and what the core groups answer once a call is through.

#include <context/acl.h>
#include <framework/access.h>
#include <framework/detail/core_groups.h>
#include <framework/detail/router.h>

#include <gtest/gtest.h>

#include "../framework/fakes.h"

namespace {

struct Origin {
  fw::CallOrigin origin;
  size_t grants;  // how many of a key's four grants admit it; 0: refused
};

std::vector<Origin> origins() {
  auto remote = [](std::string url, size_t grants) { return Origin{{false, std::move(url)}, grants}; };
  return {
      {{true, ""}, 1},
      remote("https://" TEST_PANEL_HOST "/app/hearthline?standalone=1&sv=2#top", 2),
      remote("https://" TEST_PANEL_HOST ":443/", 2),  // the default port written out
      remote("HTTPS://" TEST_PANEL_HOST "/", 2),
      remote("https://" TEST_SECOND_HOST "/any/path", 2),
      remote("https://a." TEST_SERVICE_DOMAIN "/", 1),
      remote("https://deep.sub." TEST_SERVICE_DOMAIN "/x?y#z", 1),  // sub-domains at any depth
      remote("https://" TEST_SERVICE_DOMAIN "/", 0),                // the bare domain
      remote("https://." TEST_SERVICE_DOMAIN "/", 0),               // nothing before the dot
      remote("http://" TEST_PANEL_HOST "/", 0),
      remote("https://" TEST_PANEL_HOST ":8443/", 0),
      remote("https://" TEST_PANEL_HOST ":80/", 0),
      remote("wss://" TEST_PANEL_HOST "/", 0),
      remote("https://evil" TEST_SERVICE_DOMAIN "/", 0),
      remote("https://" TEST_SERVICE_DOMAIN ".other.example/", 0),
      remote("https://other.example/", 0),
      remote("app://localhost/index.html", 0),  // local only when the bridge says so
      remote("about:blank", 0),
      remote("", 0),
  };
}

struct Label {
  const char* label;
  bool admitted;
};

constexpr Label LABELS[] = {
    {"main", true},          {"velto-battle-", true}, {"velto-battle-7", true}, {"private-", true},
    {"private-x", true},     {"velto-game", false},   {"Main", false},          {"main2", false},
    {" main", false},        {"private", false},      {"velto-battle", false},  {"game1x", false},
    {"", false},
};

}  // namespace

TEST(AccessRule, every_key_for_each_label_and_origin) {
  const fw::CommandAccessTable t = context::command_access_table();
  std::vector<std::pair<std::string, bool>> keys;
  for (const auto& [key, _] : t.allowed_commands) keys.emplace_back(key, true);
  for (const char* key : {"tts_availabl", "TTS_STOP", "tts_stop ", "plugin:window|close", "plugin:window|set_title",
                          "plugin:webview|create_webview_window", "plugin:app|app_show", "plugin:nogroup|x",
                          "plugin:app|", "velto_unknown", ""})
    keys.emplace_back(key, false);
  ASSERT_EQ(keys.size(), 112u + 11u);

  size_t admitted_calls = 0;
  for (const auto& [key, granted] : keys) {
    for (const auto& [label, label_ok] : LABELS) {
      for (const auto& [origin, grants] : origins()) {
        fw::AccessDecision d = fw::check_command_access(t, key, origin, label, label);
        const bool expected = granted && label_ok && grants > 0;
        ASSERT_EQ(d.allowed, expected) << key << " / " << label << " / " << (origin.local ? "local" : origin.url);
        ASSERT_EQ(d.grants.size(), expected ? grants : 0) << key << " / " << label << " / " << origin.url;
        admitted_calls += d.allowed;
      }
    }
  }
  EXPECT_EQ(admitted_calls, 112u * 5 * 7);  // five admitted labels, seven admitted origins
}

// Through the router with the real table: the groups the shell leaves undone answer every
// command of theirs with "Command {} not found", never a refusal; the others answer.
TEST(AccessRule, core_commands_reach_their_groups) {
  const fw::CommandAccessTable t = context::command_access_table();
  fw::AppContext ctx;
  ctx.config.identifier = "io.velto.desktop.hearthline";
  fw::detail::Router router("key", t, nullptr);
  fw::detail::register_core_groups(router, std::make_shared<fw::detail::EventRegistry>(), ctx);

  auto webview = std::make_shared<fwtest::FakeWebview>("main", "main");
  auto app = std::make_shared<fwtest::FakeApp>();
  size_t not_found = 0;
  for (const context::CoreGroup& g : context::CORE_GROUPS) {
    if (g.name == "window" || g.name == "webview") continue;  // the GTK side's groups
    for (std::string_view cmd : g.commands) {
      const std::string key = "plugin:" + std::string(g.name) + "|" + std::string(cmd);
      fw::Json msg = {{"cmd", key}, {"key", "key"}, {"args", fw::Json::object()}};
      int answers = 0;
      bool ok = false;
      std::string text;
      auto outcome = router.handle(msg.dump(), {true, ""}, webview, app, fw::Reply([&](bool is_ok, std::string s) {
                                     ++answers;
                                     ok = is_ok;
                                     text = std::move(s);
                                   }));
      ASSERT_EQ(outcome, fw::detail::Router::Outcome::Dispatched) << key;
      ASSERT_EQ(answers, 1) << key;
      EXPECT_EQ(text.find("not allowed by ACL"), std::string::npos) << key << ": " << text;
      const bool undone = g.name == "image" || g.name == "menu" || g.name == "tray" || g.name == "resources";
      if (undone) {
        EXPECT_FALSE(ok) << key;
        EXPECT_EQ(text, "Command " + key + " not found");
        ++not_found;
      } else {
        EXPECT_EQ(text.find("not found"), std::string::npos) << key << ": " << text;
      }
    }
  }
  EXPECT_EQ(not_found, 5u + 22u + 12u + 1u);
}
