/*
 * Checks the compiled-in access data from two sides: the manifests that declare allow and deny
 * permissions, and the table that maps command keys to grants. The manifest tests fix the counts
 * and the exact lists, so adding or removing a command means changing numbers here too. The grant
 * test fixes the layout that the two tests after it index into: grant 0 is the local one and
 * grants 1 to 3 are the remote ones. Those last two run labels and addresses through the grants'
 * own matchers. Each test builds its data afresh, so their order does not matter.
 */
#include <context/acl.h>

#include <gtest/gtest.h>

#include <set>

namespace {

using context::APP_COMMANDS;

// Turns the tail of a permission identifier into the command name it should carry:
// "allow-tts-stop" cut after six characters is "tts-stop", which becomes "tts_stop".
std::string to_command(std::string_view rest) {
  std::string s(rest);
  for (char& c : s)
    if (c == '-') c = '_';
  return s;
}

TEST(AppPermissions, forty_single_command_permissions) {
  fw::PermissionManifest m = context::app_permissions();
  EXPECT_FALSE(m.default_set);
  EXPECT_TRUE(m.permission_sets.empty());
  // One allow and one deny permission for each of the 20 app commands.
  ASSERT_EQ(m.permissions.size(), 40u);
  // The first and last keys in order: all the "allow-" identifiers sort before the "deny-" ones.
  EXPECT_EQ(m.permissions.begin()->first, "allow-tarnovel-devtools");
  EXPECT_EQ(m.permissions.rbegin()->first, "deny-velto-window-ctl");

  std::set<std::string> allowed, denied;
  for (const auto& [id, p] : m.permissions) {
    EXPECT_EQ(id, p.identifier);
    EXPECT_FALSE(p.description) << id;
    if (id.rfind("allow-", 0) == 0) {
      ASSERT_EQ(p.allow_commands.size(), 1u) << id;
      EXPECT_TRUE(p.deny_commands.empty()) << id;
      EXPECT_EQ(to_command(std::string_view(id).substr(6)), p.allow_commands[0]);
      // insert() reports false for a value already in the set, so two identifiers naming the same
      // command fail here.
      EXPECT_TRUE(allowed.insert(p.allow_commands[0]).second) << id;
    } else {
      ASSERT_EQ(id.rfind("deny-", 0), 0u) << id;
      ASSERT_EQ(p.deny_commands.size(), 1u) << id;
      EXPECT_TRUE(p.allow_commands.empty()) << id;
      EXPECT_EQ(to_command(std::string_view(id).substr(5)), p.deny_commands[0]);
      EXPECT_TRUE(denied.insert(p.deny_commands[0]).second) << id;
    }
  }
  std::set<std::string> commands(APP_COMMANDS.begin(), APP_COMMANDS.end());
  // Equality of the sets catches a command without a permission as well as a permission without a
  // command.
  EXPECT_EQ(allowed, commands);
  EXPECT_EQ(denied, commands);

  EXPECT_EQ(m.permissions.at("deny-tts-stop").deny_commands, std::vector<std::string>{"tts_stop"});
  EXPECT_EQ(m.permissions.at("allow-velto-update-begin").allow_commands,
            std::vector<std::string>{"velto_update_begin"});
  EXPECT_EQ(m.permissions.at("allow-velto-signin-forget-here").allow_commands,
            std::vector<std::string>{"velto_signin_forget_here"});
}

TEST(CommandAccessTable, manifests) {
  fw::CommandAccessTable t = context::command_access_table();
  std::vector<std::string> keys;
  for (const auto& [k, _] : t.manifests) keys.push_back(k);
  // Compared in iteration order, which is sorted by key; '_' sorts before 'c', so the app's own
  // manifest comes first.
  EXPECT_EQ(keys, (std::vector<std::string>{"__app-acl__", "core", "core:app", "core:event", "core:image",
                                            "core:menu", "core:path", "core:resources", "core:tray",
                                            "core:webview", "core:window"}));
  EXPECT_TRUE(t.has_app_manifest);
  EXPECT_TRUE(t.denied_commands.empty());

  const fw::PermissionManifest& core = t.manifests.at("core");
  EXPECT_TRUE(core.permissions.empty());
  ASSERT_TRUE(core.default_set);
  EXPECT_EQ(core.default_set->identifier, "default");
  EXPECT_EQ(core.default_set->permissions,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));

  size_t permissions = 0;
  for (const context::CoreGroup& g : context::CORE_GROUPS) {
    const fw::PermissionManifest& m = t.manifests.at("core:" + std::string(g.name));
    ASSERT_TRUE(m.default_set) << g.name;
    EXPECT_EQ(m.default_set->identifier, "default");
    // The default set lists one permission per command of the group, while the manifest holds an
    // allow and a deny one for each, hence the factor of two below.
    EXPECT_EQ(m.default_set->permissions.size(), g.commands.size()) << g.name;
    EXPECT_EQ(m.permissions.size(), 2 * g.commands.size()) << g.name;
    for (const std::string& member : m.default_set->permissions) {
      // Stops the test before at() could throw on a default member that the manifest does not
      // define.
      ASSERT_TRUE(m.permissions.contains(member)) << member;
      EXPECT_EQ(m.permissions.at(member).allow_commands.size(), 1u) << member;
    }
    permissions += m.permissions.size();
  }
  // Two for each of the 92 core commands, the same 92 that the per-group counts in the next test
  // add up to.
  EXPECT_EQ(permissions, 184u);
}

TEST(CommandAccessTable, allowed_commands_have_four_grants_each) {
  fw::CommandAccessTable t = context::command_access_table();
  ASSERT_EQ(t.allowed_commands.size(), 112u);

  const std::vector<std::string> origins = {"https://" TEST_PANEL_HOST, "https://" TEST_SECOND_HOST,
                                            "https://*." TEST_SERVICE_DOMAIN};
  const std::vector<std::string> globs = {"main", "velto-battle-*", "private-*"};
  for (const auto& [key, grants] : t.allowed_commands) {
    // An assertion, because the loop below indexes the four grants directly.
    ASSERT_EQ(grants.size(), 4u) << key;
    for (size_t i = 0; i < 4; ++i) {
      const fw::CommandGrant& g = grants[i];
      EXPECT_FALSE(g.scope_id) << key;
      EXPECT_TRUE(g.webview_globs.empty()) << key;
      ASSERT_EQ(g.window_globs.size(), 3u) << key;
      for (size_t j = 0; j < 3; ++j) EXPECT_EQ(g.window_globs[j].pattern(), globs[j]) << key;
      // The local grant comes first and has no remote pattern; the remote ones follow in the order
      // of the origins list, so grant i goes with origins[i - 1].
      if (i == 0) {
        EXPECT_EQ(g.origin.kind, fw::GrantOrigin::Kind::Local) << key;
        EXPECT_FALSE(g.origin.remote) << key;
      } else {
        EXPECT_EQ(g.origin.kind, fw::GrantOrigin::Kind::Remote) << key;
        ASSERT_TRUE(g.origin.remote) << key;
        EXPECT_EQ(g.origin.remote->text, origins[i - 1]) << key;
      }
    }
  }

  size_t app = 0;
  std::map<std::string, size_t> per_group;
  for (const auto& [key, _] : t.allowed_commands) {
    if (key.rfind("plugin:", 0) != 0) {
      ++app;
      continue;
    }
    size_t bar = key.find('|');
    ASSERT_NE(bar, std::string::npos) << key;
    // Takes the text between "plugin:" (seven characters) and the bar: in
    // "plugin:app|framework_version" the bar is at 10, so substr(7, 3) gives "app".
    ++per_group[key.substr(7, bar - 7)];
  }
  // 20 app commands and 92 core ones make up the 112 keys asserted at the top.
  EXPECT_EQ(app, 20u);
  EXPECT_EQ(per_group, (std::map<std::string, size_t>{{"app", 8}, {"event", 4}, {"image", 5}, {"menu", 22},
                                                      {"path", 8}, {"resources", 1}, {"tray", 12},
                                                      {"webview", 4}, {"window", 28}}));
  for (const char* key : {"plugin:app|framework_version", "plugin:window|title", "plugin:event|listen",
                          "plugin:window|internal_toggle_maximize", "tarnovel_set_options", "tts_speak"})
    EXPECT_TRUE(t.allowed_commands.contains(key)) << key;
  // Commands of known groups, and one unknown name, that must have no key in the table at all.
  for (const char* key : {"plugin:window|close", "plugin:window|set_title", "plugin:webview|create_webview",
                          "plugin:app|set_app_theme", "plugin:app|app_show", "velto_unknown"})
    EXPECT_FALSE(t.allowed_commands.contains(key)) << key;
}

TEST(CommandAccessTable, window_globs_admit_the_granted_labels) {
  fw::CommandAccessTable t = context::command_access_table();
  // Looking at the first grant is enough, since the test above holds every grant to the same three
  // globs.
  const auto& globs = t.allowed_commands.at("tts_available")[0].window_globs;
  auto admitted = [&](std::string_view label) {
    for (const auto& g : globs)
      if (g.matches(label)) return true;
    return false;
  };
  // The star may match nothing, so "velto-battle-" passes while "velto-battle", without the final
  // hyphen, does not.
  for (const char* label : {"main", "velto-battle-", "velto-battle-7", "private-", "private-x"})
    EXPECT_TRUE(admitted(label)) << label;
  for (const char* label : {"velto-game", "Main", "main2", "xmain", "velto-battle", "private", "Private-x", ""})
    EXPECT_FALSE(admitted(label)) << label;
}

// The capability's origins through the URL-pattern matcher: scheme https, the pattern's host
// (any sub-domain for the third), default port, any path, query and fragment.
TEST(CommandAccessTable, remote_origins_match_only_their_hosts) {
  fw::CommandAccessTable t = context::command_access_table();
  const auto& grants = t.allowed_commands.at("velto_window_ctl");
  auto matching = [&](std::string_view address) {
    std::vector<int> out;
    // Starts at 1 because grant 0 is local and has no remote pattern to dereference.
    for (int i = 1; i < 4; ++i)
      if (grants[static_cast<size_t>(i)].origin.remote->compiled.matches(address)) out.push_back(i);
    return out;
  };
  using V = std::vector<int>;
  // The panel host is itself a sub-domain of the service domain, so its own pattern and the
  // wildcard both match.
  EXPECT_EQ(matching("https://" TEST_PANEL_HOST "/app/hearthline?standalone=1#x"), (V{1, 3}));
  EXPECT_EQ(matching("https://" TEST_SECOND_HOST "/"), (V{2, 3}));
  EXPECT_EQ(matching("https://a.b." TEST_SERVICE_DOMAIN "/deep/path"), (V{3}));
  // The wildcard needs something and a dot before the service domain, so neither the bare domain
  // nor "evil" joined straight onto it matches.
  EXPECT_EQ(matching("https://" TEST_SERVICE_DOMAIN "/"), (V{}));
  EXPECT_EQ(matching("http://" TEST_PANEL_HOST "/"), (V{}));
  EXPECT_EQ(matching("https://" TEST_PANEL_HOST ":8443/"), (V{}));
  // 443 is the default port for https, so writing it out changes nothing, whereas 8443 above
  // matches no pattern.
  EXPECT_EQ(matching("https://" TEST_PANEL_HOST ":443/"), (V{1, 3}));
  EXPECT_EQ(matching("https://evil" TEST_SERVICE_DOMAIN "/"), (V{}));
  EXPECT_EQ(matching("https://" TEST_SERVICE_DOMAIN ".evil.test/"), (V{}));
}

}  // namespace
