/*
 * Exercises the access rule on small hand-made tables, apart from the compiled-in one. Most tests
 * go through one shared table and a helper that uses the same label for webview and window; they
 * vary the page origin, the label or the command key and look at both the verdict and the grants
 * behind it. The later tests build tables of their own for what the shared one lacks: webview
 * globs, denied commands and a missing app manifest.
 */
#include <gtest/gtest.h>

#include "fakes.h"

using namespace fwtest;

namespace {

// Built once and returned by reference, so grant pointers taken from a decision can be compared
// with the table's own entries.
const fw::CommandAccessTable& table() {
  static const fw::CommandAccessTable t = make_table({"velto_window_ctl", "tts_speak", "plugin:app|version"});
  return t;
}

// Passes one label as both webview and window; tests in which the two differ call the rule
// directly.
fw::AccessDecision check(std::string_view cmd, const fw::CallOrigin& origin, std::string_view label) {
  return fw::check_command_access(table(), cmd, origin, label, label);
}

}  // namespace

TEST(Access, FixedTexts) {
  EXPECT_EQ(fw::not_allowed_text("plugin:window|close"), "Command plugin:window|close not allowed by ACL");
  // The trailing space of the command is kept, hence the two spaces before "not found".
  EXPECT_EQ(fw::not_found_text("TTS_STOP "), "Command TTS_STOP  not found");
  EXPECT_EQ(fw::plugin_not_found_text("nope"), "plugin nope not found");
}

TEST(Access, RemoteOrigins) {
  struct Case {
    const char* url;
    size_t grants;  // 0: refused
  };
  for (auto [url, grants] : std::initializer_list<Case>{
           {"https://panel.velto.example/app/hearthline?standalone=1#top", 2},  // pattern 1 and the wildcard
           {"https://panel.velto.example:443/", 2},                            // the default port, written out
           {"https://PANEL.Velto.Example", 2},
           {"https://play.velto.example/any/path", 2},
           {"https://news.velto.example/", 1},
           {"https://a.b.c.velto.example/deep", 1},  // sub-domains at any depth
           {"https://velto.example/", 0},            // the bare service domain
           {"https://panel.velto.example:8443/", 0},
           {"http://panel.velto.example/", 0},
           {"wss://panel.velto.example/", 0},
           {"https://velto.example.evil.test/", 0},
           {"https://evilvelto.example/", 0},
           {"https://other.example/", 0},
           {"about:blank", 0},
           {"not an address", 0},
           {"", 0},
       }) {
    // The label is one the grants admit, so the origin alone decides.
    auto d = check("velto_window_ctl", remote_origin(url), "main");
    EXPECT_EQ(d.allowed, grants > 0) << url;
    // The count shows which patterns matched: a host with its own pattern also falls under the
    // wildcard and gives 2, another sub-domain gives 1, and a refusal must leave no grants.
    EXPECT_EQ(d.grants.size(), grants) << url;
  }
}

TEST(Access, LocalOriginMatchesOnlyTheLocalGrant) {
  auto d = check("tts_speak", local_origin(), "main");
  ASSERT_TRUE(d.allowed);
  ASSERT_EQ(d.grants.size(), 1u);
  // Compares addresses: the decision points at the table's own entry, and the local grant is the
  // first one in the list.
  EXPECT_EQ(d.grants[0], &table().allowed_commands.find("tts_speak")->second[0]);
  EXPECT_EQ(d.grants[0]->origin.kind, fw::GrantOrigin::Kind::Local);
}

TEST(Access, WindowLabels) {
  struct Case {
    const char* label;
    bool allowed;
  };
  for (auto [label, allowed] : std::initializer_list<Case>{{"main", true},
                                                           {"velto-battle-", true},
                                                           {"velto-battle-42", true},
                                                           {"private-", true},
                                                           {"private-room", true},
                                                           {"velto-game", false},
                                                           {"Main", false},
                                                           {"main2", false},
                                                           {"xmain", false},
                                                           {"velto-battle", false},
                                                           {"", false}}) {
    // Each label is tried from a local and a remote page, because an admitted origin must not make
    // up for a refused label.
    for (const auto& origin : {local_origin(), remote_origin("https://panel.velto.example/app")}) {
      auto d = check("plugin:app|version", origin, label);
      EXPECT_EQ(d.allowed, allowed) << label << " local=" << origin.local;
      if (!allowed) {
        EXPECT_TRUE(d.grants.empty());
      }
    }
  }
}

TEST(Access, TheWindowLabelDecidesWhenNoWebviewGlobs) {
  // Webview "main" inside a window of another label: the grants hold window globs only.
  EXPECT_FALSE(fw::check_command_access(table(), "tts_speak", local_origin(), "main", "velto-game").allowed);
  // The order of the last two arguments is webview, then window: here the webview's label matches
  // nothing, yet the window's "main" is enough.
  EXPECT_TRUE(fw::check_command_access(table(), "tts_speak", local_origin(), "velto-game", "main").allowed);
}

TEST(Access, WebviewGlobsAreTriedToo) {
  fw::CommandAccessTable t;
  t.has_app_manifest = true;
  // The grant's origin is left at its default, which admits the local page used below, and it has
  // no window globs, so only the webview's label can match.
  fw::CommandGrant g;
  g.webview_globs.emplace_back("inner-*");
  t.allowed_commands["velto_x"].push_back(std::move(g));
  EXPECT_TRUE(fw::check_command_access(t, "velto_x", local_origin(), "inner-1", "outer").allowed);
  // With the labels swapped, "inner-1" names the window, and webview globs are not tried against
  // that.
  EXPECT_FALSE(fw::check_command_access(t, "velto_x", local_origin(), "outer", "inner-1").allowed);
}

TEST(Access, KeysNotInTheTableAreRefused) {
  // Keys must match exactly: a trailing space, another case, a longer or shorter name and an empty
  // one all miss, whatever the origin.
  for (const char* cmd : {"velto_window_ctl ", "VELTO_WINDOW_CTL", "plugin:window|close", "plugin:app|version2",
                          "velto_window", ""}) {
    EXPECT_FALSE(check(cmd, local_origin(), "main").allowed) << cmd;
    EXPECT_FALSE(check(cmd, remote_origin("https://panel.velto.example/"), "main").allowed) << cmd;
  }
}

TEST(Access, DeniedTableWins) {
  fw::CommandAccessTable t = make_table({"tts_speak"});
  // The command now has both an allow and a deny grant for local pages. The deny one wins there
  // but does not match the remote page, which is still let through by its allow grant.
  t.denied_commands["tts_speak"].push_back(make_grant(std::nullopt));  // local pages only
  EXPECT_FALSE(fw::check_command_access(t, "tts_speak", local_origin(), "main", "main").allowed);
  EXPECT_TRUE(
      fw::check_command_access(t, "tts_speak", remote_origin("https://panel.velto.example/"), "main", "main").allowed);
}

TEST(Access, WithoutAppManifestLocalPagesReachAppCommands) {
  fw::CommandAccessTable t;  // no app manifest, nothing granted
  // Without a manifest, a local page may call app commands under any label and with no grant.
  // Plugin commands and remote pages do not get this exception, as the next two checks show.
  EXPECT_TRUE(fw::check_command_access(t, "velto_anything", local_origin(), "any", "any").allowed);
  EXPECT_FALSE(fw::check_command_access(t, "plugin:app|name", local_origin(), "any", "any").allowed);
  EXPECT_FALSE(
      fw::check_command_access(t, "velto_anything", remote_origin("https://panel.velto.example/"), "any", "any")
          .allowed);
  // With the manifest, the same local call needs a grant.
  t.has_app_manifest = true;
  EXPECT_FALSE(fw::check_command_access(t, "velto_anything", local_origin(), "any", "any").allowed);
}
