/*
 * Drives the core command groups end to end: the fixture registers them on a router, and its
 * `call` helper sends a JSON message through that router and returns the answer's success flag and
 * text. A successful answer is JSON text, so a string arrives in quotes, while a failure is plain
 * text. The fixture holds on to the registry and the application that the commands work on, so
 * tests can check listeners and emitted events behind the answers. The event registry is also
 * tested alone, for its order and for what happens when a webview loads a new document or closes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <tuple>

#include <framework/detail/core_groups.h>

#include "fakes.h"

using namespace fwtest;

namespace {

constexpr const char* KEY = "key";

// The access table is built from these keys, so a command that a fixture test calls must be listed
// here. `app|no_such_command` is listed like the others, so its "not found" answer is given to a
// call the table allows.
std::vector<std::string> core_keys() {
  std::vector<std::string> keys;
  for (const char* k :
       {"app|name", "app|version", "app|identifier", "app|bundle_type", "app|supports_multiple_windows",
        "app|framework_version", "app|register_listener", "app|remove_listener", "event|listen", "event|unlisten",
        "event|emit", "event|emit_to", "path|basename", "path|dirname", "path|extname", "path|is_absolute",
        "path|join", "path|normalize", "path|resolve", "path|resolve_directory", "image|new", "menu|new",
        "tray|new", "resources|close", "app|no_such_command"})
    keys.push_back(std::string("plugin:") + k);
  return keys;
}

class CoreGroups : public ::testing::Test {
 protected:
  // The context is filled in before the groups are registered with it, so the result does not
  // depend on when the commands read it. `events` is handed over as a shared pointer: the tests
  // and the commands see one registry.
  CoreGroups() : table(make_table(core_keys())), router(KEY, table, nullptr) {
    context.config.identifier = "io.velto.desktop.hearthline";
    context.package_info.name = "Velto-hearthline";
    context.package_info.version = {1, 0, 0, "", ""};
    fw::detail::register_core_groups(router, events, context);
  }

  // Sends a call from the webview `label` and returns {ok, text}.
  std::pair<bool, std::string> call(const std::string& cmd, const Json& args, const std::string& label = "main") {
    // The argument is the key without its `plugin:` prefix: `app|name` is sent as
    // `plugin:app|name`.
    Json msg = {{"cmd", "plugin:" + cmd}, {"key", KEY}, {"args", args}};
    Answer a;
    // One label serves as webview label and window label, which makes the caller an ordinary
    // webview window. Another label, such as `private-a`, still has to match one of the window
    // globs in the grants.
    auto o = router.handle(msg.dump(), local_origin(), std::make_shared<FakeWebview>(label, label), app, a.reply());
    // These checks are EXPECT and not ASSERT because a fatal assertion needs a function that
    // returns void.
    EXPECT_EQ(o, fw::detail::Router::Outcome::Dispatched);
    // The sink holds a plain pointer to the local `a`, so a command called through here must
    // answer before `handle` returns. A count of 0 would mean a late or lost answer, 2 a repeated
    // one.
    EXPECT_EQ(a.count, 1) << cmd;
    return {a.ok, a.text};
  }

  fw::AppContext context;
  std::shared_ptr<fw::detail::EventRegistry> events = std::make_shared<fw::detail::EventRegistry>();
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  // Members are built in the order of their declaration, so `table` has to stay above `router`,
  // which is constructed from it.
  fw::CommandAccessTable table;
  fw::detail::Router router;
};

using Pair = std::pair<bool, std::string>;

}  // namespace

TEST_F(CoreGroups, AppReportsTheContext) {
  EXPECT_EQ(call("app|name", Json::object()), Pair(true, "\"Velto-hearthline\""));
  EXPECT_EQ(call("app|version", Json::object()), Pair(true, "\"1.0.0\""));
  EXPECT_EQ(call("app|identifier", Json::object()), Pair(true, "\"io.velto.desktop.hearthline\""));
  EXPECT_EQ(call("app|framework_version", Json::object()),
            Pair(true, "\"" + std::string(fw::detail::FRAMEWORK_VERSION) + "\""));
  // A bundle type that is not known is still a success, with JSON null as its value.
  EXPECT_EQ(call("app|bundle_type", Json::object()), Pair(true, "null"));
  EXPECT_EQ(call("app|supports_multiple_windows", Json::object()), Pair(true, "true"));
  EXPECT_EQ(call("app|register_listener", {{"event", "back"}, {"handler", 3}}), Pair(true, "null"));
  EXPECT_EQ(call("app|remove_listener", {{"event", "back"}, {"id", 3}}), Pair(true, "null"));
  // Without `handler` the call is refused, while the same call with handler 3 above succeeds.
  EXPECT_FALSE(call("app|register_listener", {{"event", "back"}}).first);
  EXPECT_EQ(call("app|no_such_command", Json::object()), Pair(false, "Command plugin:app|no_such_command not found"));
}

TEST_F(CoreGroups, SemVerText) {
  EXPECT_EQ((fw::SemVer{1, 0, 0, "", ""}.to_string()), "1.0.0");
  // The fourth field follows a hyphen and the fifth a plus sign. Both signs disappear with empty
  // fields, as in the line above.
  EXPECT_EQ((fw::SemVer{2, 10, 3, "rc.1", "build.5"}.to_string()), "2.10.3-rc.1+build.5");
}

// The table grants these four keys, so a grant alone does not make a command exist: the answer is
// still "not found".
TEST_F(CoreGroups, UnimplementedGroupsKnowNoCommand) {
  for (const char* cmd : {"image|new", "menu|new", "tray|new", "resources|close"})
    EXPECT_EQ(call(cmd, Json::object()), Pair(false, std::string("Command plugin:") + cmd + " not found"));
}

TEST_F(CoreGroups, EventListenEmitUnlisten) {
  // The answer to `event|listen` is the handler number itself, and this is the number that
  // `event|unlisten` later takes as `eventId`.
  EXPECT_EQ(call("event|listen", {{"event", "velto://update-progress"}, {"handler", 7}}), Pair(true, "7"));
  EXPECT_EQ(call("event|listen", {{"event", "velto://update-progress"}, {"handler", 9}}, "private-a"),
            Pair(true, "9"));
  EXPECT_EQ(events->listeners("velto://update-progress"), (std::vector<std::string>{"main", "private-a"}));
  EXPECT_TRUE(events->listens("main", "velto://update-progress"));

  // Only the calling webview's handler goes: `main` drops out with its single handler 7, and
  // `private-a` stays with 9.
  EXPECT_EQ(call("event|unlisten", {{"event", "velto://update-progress"}, {"eventId", 7}}), Pair(true, "null"));
  EXPECT_EQ(events->listeners("velto://update-progress"), (std::vector<std::string>{"private-a"}));
  events->forget_webview("private-a");
  EXPECT_TRUE(events->listeners("velto://update-progress").empty());

  EXPECT_EQ(call("event|emit", {{"event", "ping"}, {"payload", {{"n", 1}}}}), Pair(true, "null"));
  // An event without a payload is accepted and is recorded with a null payload, as checked below.
  EXPECT_EQ(call("event|emit", {{"event", "nopayload"}}), Pair(true, "null"));
  // The registry has already forgotten `private-a`, yet the emit succeeds: the target is looked up
  // as a window and needs no listener.
  EXPECT_EQ(call("event|emit_to", {{"target", "private-a"}, {"event", "ping"}, {"payload", 2}}), Pair(true, "null"));
  EXPECT_EQ(call("event|emit_to", {{"target", "gone"}, {"event", "ping"}}), Pair(false, "window gone not found"));
  // Four emits were sent, but the one to `gone` failed and must leave no record. The check is
  // fatal because the lines below index the list.
  ASSERT_EQ(app->emitted.size(), 3u);
  EXPECT_EQ(app->emitted[0].event, "ping");
  EXPECT_EQ(app->emitted[0].payload, (Json{{"n", 1}}));
  EXPECT_TRUE(app->emitted[1].payload.is_null());
  EXPECT_EQ(app->emitted[2].target, "private-a");
}

TEST(EventRegistry, OneEntryPerHandlerAndWebviewsInTheOrderOfTheirFirstListener) {
  fw::detail::EventRegistry r;
  r.listen("b", "e", 1);
  r.listen("a", "e", 1);
  r.listen("b", "e", 1);  // the same handler again: still one
  r.listen("b", "e", 2);
  r.listen("a", "other", 3);
  EXPECT_EQ(r.listeners("e"), (std::vector<std::string>{"b", "a"}));
  // `b` still has handler 2 for this event, so it keeps listening until that one is removed as
  // well.
  r.unlisten("b", "e", 1);
  EXPECT_TRUE(r.listens("b", "e"));
  r.unlisten("b", "e", 2);
  EXPECT_FALSE(r.listens("b", "e"));
  EXPECT_EQ(r.listeners("e"), (std::vector<std::string>{"a"}));
  r.listen("b", "e", 2);  // listening again comes after the others
  EXPECT_EQ(r.listeners("e"), (std::vector<std::string>{"a", "b"}));
  // Each of these misses in a different part: `a` has no handler 9, nobody listens to `nothing`,
  // and `gone` is no known webview. All three must leave the lists as they were.
  for (auto [label, event, id] : {std::tuple{"a", "e", 9}, std::tuple{"a", "nothing", 1}, std::tuple{"gone", "e", 1}})
    r.unlisten(label, event, id);
  EXPECT_EQ(r.listeners("e"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r.listeners("other"), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(r.listeners("nobody").empty());

  // Many handlers of one webview: each comes and goes on its own.
  for (uint64_t id = 1; id <= 20000; id++) r.listen("many", "e", id);
  // The loop stops before 20000, so exactly one of the 20000 handlers is left and `many` must
  // still be listed, until that last one is removed.
  for (uint64_t id = 1; id < 20000; id++) r.unlisten("many", "e", id);
  EXPECT_EQ(r.listeners("e"), (std::vector<std::string>{"a", "b", "many"}));
  r.unlisten("many", "e", 20000);
  EXPECT_EQ(r.listeners("e"), (std::vector<std::string>{"a", "b"}));
}

TEST(EventRegistry, ListenersBelongToTheDocumentThatMadeThem) {
  fw::detail::EventRegistry r;
  r.listen("main", "e", 1);
  r.listen("main", "f", 2);
  r.listen("private-a", "e", 1);
  // A target pairs a label with the number of the document that listened. The list is kept so that
  // its numbers can be tested again once `main` has moved on.
  auto before = r.targets("e");
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[0].label, "main");
  EXPECT_TRUE(r.is_current("main", before[0].document));
  // The two webviews have different document numbers, although both registered handler 1 for the
  // same event.
  EXPECT_NE(before[0].document, before[1].document);

  // A new document in main: its listeners go, the other webview keeps its own, and an event
  // sent to main's old document is no longer for main.
  r.new_document("main");
  EXPECT_FALSE(r.is_current("main", before[0].document));
  EXPECT_TRUE(r.is_current("private-a", before[1].document));
  EXPECT_EQ(r.listeners("e"), (std::vector<std::string>{"private-a"}));
  EXPECT_TRUE(r.listeners("f").empty());
  EXPECT_FALSE(r.listens("main", "e"));

  // The new document listens for itself.
  r.listen("main", "e", 1);
  auto after = r.targets("e");
  ASSERT_EQ(after.size(), 2u);
  // `main` now comes second: its old place went with the old document, and `private-a` has been
  // listening longer.
  EXPECT_EQ(after[1].label, "main");
  EXPECT_TRUE(r.is_current("main", after[1].document));
  EXPECT_NE(after[1].document, before[0].document);

  // A document without listeners, then one more: numbers still move on.
  r.new_document("fresh");
  // The second call replaces a document that never listened, so there are no listeners to remove.
  // The webview must still be able to listen afterwards.
  r.new_document("fresh");
  r.listen("fresh", "e", 5);
  EXPECT_EQ(r.targets("e").back().label, "fresh");

  // A closed webview: nothing of it stays current, not even when its label comes back.
  r.forget_webview("main");
  EXPECT_FALSE(r.is_current("main", after[1].document));
  EXPECT_EQ(r.listeners("e"), (std::vector<std::string>{"private-a", "fresh"}));
  // The label is in use again, but the numbers handed out before the close must not match the new
  // document. Otherwise an event meant for the closed page could reach its successor.
  r.listen("main", "e", 1);
  EXPECT_FALSE(r.is_current("main", after[1].document));
  EXPECT_FALSE(r.is_current("main", before[0].document));
  // A label that was never seen has no current document, so even 0 must not match it.
  EXPECT_FALSE(r.is_current("never", 0));
}

TEST_F(CoreGroups, EventArgumentErrors) {
  // The names cover an empty text, a space, quote and script characters, and a value that is not a
  // string. `listen` and `emit` must refuse all of them.
  for (const Json& name : {Json(""), Json("a b"), Json("x';alert(1)//"), Json(5)}) {
    auto [ok, text] = call("event|listen", {{"event", name}, {"handler", 1}});
    EXPECT_FALSE(ok) << name;
    EXPECT_NE(text.find("invalid args `event` for command `plugin:event|listen`"), std::string::npos) << text;
    EXPECT_FALSE(call("event|emit", {{"event", name}}).first) << name;
  }
  EXPECT_FALSE(call("event|listen", {{"event", "ok"}, {"handler", -1}}).first);
  EXPECT_FALSE(call("event|listen", {{"event", "ok"}}).first);
  EXPECT_FALSE(call("event|emit_to", {{"event", "ok"}}).first);
  // Refused calls leave nothing behind, neither an emitted event nor a listener under the valid
  // name `ok`.
  EXPECT_TRUE(app->emitted.empty());
  EXPECT_TRUE(events->listeners("ok").empty());
}

TEST_F(CoreGroups, PathTexts) {
  // `expected` is JSON so that texts and booleans share one table. Its dump is compared with the
  // answer: `c.txt` must arrive in quotes and `true` without them.
  struct Case {
    const char* cmd;
    Json args;
    Json expected;
  };
  // In `../a/../../b` the `a` cancels against the next `..`, which leaves `../../b`, while at the
  // root `/../..` cannot climb and stays `/`. `normalize` keeps a trailing slash, but `resolve`
  // drops it: `/a/b/`, `..`, `c/` gives `/a/c`. An absolute part makes `resolve` start again, so
  // `/srv` and `x` are lost once `/etc` comes. An extension equal to the whole name is not cut
  // off.
  for (const auto& [cmd, args, expected] : std::vector<Case>{
           {"path|basename", {{"path", "/a/b/c.txt"}}, "c.txt"},
           {"path|basename", {{"path", "/a/b/c.txt"}, {"ext", ".txt"}}, "c"},
           {"path|basename", {{"path", "/a/b/"}}, "b"},
           {"path|basename", {{"path", ".txt"}, {"ext", ".txt"}}, ".txt"},
           {"path|basename", {{"path", "/"}}, ""},
           {"path|dirname", {{"path", "/a/b/c"}}, "/a/b"},
           {"path|dirname", {{"path", "/a//b//"}}, "/a"},
           {"path|dirname", {{"path", "/a"}}, "/"},
           {"path|dirname", {{"path", "a"}}, "."},
           {"path|dirname", {{"path", "/"}}, "/"},
           {"path|extname", {{"path", "a/b.tar.gz"}}, ".gz"},
           {"path|extname", {{"path", "/x/.bashrc"}}, ""},
           {"path|extname", {{"path", "a."}}, "."},
           {"path|extname", {{"path", "noext"}}, ""},
           {"path|is_absolute", {{"path", "/x"}}, true},
           {"path|is_absolute", {{"path", "x/y"}}, false},
           {"path|is_absolute", {{"path", ""}}, false},
           {"path|normalize", {{"path", "/a/./b/../c//d/"}}, "/a/c/d/"},
           {"path|normalize", {{"path", "/../.."}}, "/"},
           {"path|normalize", {{"path", "../a/../../b"}}, "../../b"},
           {"path|normalize", {{"path", ""}}, "."},
           {"path|normalize", {{"path", "a/.."}}, "."},
           {"path|join", {{"paths", {"/a", "b/", "../c", ""}}}, "/a/c"},
           {"path|join", {{"paths", Json::array()}}, "."},
           {"path|resolve", {{"paths", {"/srv", "x", "/etc", "y/../z"}}}, "/etc/z"},
           {"path|resolve", {{"paths", {"/a/b/", "..", "c/"}}}, "/a/c"},
       }) {
    auto [ok, text] = call(cmd, args);
    EXPECT_TRUE(ok) << cmd << " " << args << ": " << text;
    EXPECT_EQ(text, expected.dump()) << cmd << " " << args;
  }
  // `paths` must be an array and each element a string: one number among the parts refuses the
  // call, and so does a bare string.
  EXPECT_FALSE(call("path|join", {{"paths", {"a", 1}}}).first);
  EXPECT_FALSE(call("path|join", {{"paths", "a"}}).first);
  EXPECT_FALSE(call("path|basename", Json::object()).first);
}

TEST_F(CoreGroups, ResolveRelativeUsesTheWorkingDirectory) {
  auto [ok, text] = call("path|resolve", {{"paths", {"rel"}}});
  ASSERT_TRUE(ok);
  std::string path = Json::parse(text).get<std::string>();
  // The working directory depends on how the tests are run, so only both ends are checked. From
  // `/work` the answer would be `/work/rel`.
  EXPECT_TRUE(path.starts_with("/")) << path;
  EXPECT_TRUE(path.ends_with("/rel")) << path;
}

TEST_F(CoreGroups, ResolveDirectoryFollowsXdgRules) {
  // These settings belong to the whole process and are not restored, so a later test in the same
  // run sees them too.
  setenv("HOME", "/home/tester", 1);
  setenv("XDG_DATA_HOME", "/xdg/data", 1);
  // The variable counts only when it holds an absolute path. This one is relative, so `Config`
  // falls back to `.config` under `HOME`, just as the unset cache variable falls back to `.cache`.
  setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  unsetenv("XDG_CACHE_HOME");
  setenv("TMPDIR", "/scratch", 1);
  const std::string id = "io.velto.desktop.hearthline";
  struct Case {
    Json args;
    std::string expected;
  };
  // The `App` directories add the identifier to their base, and `AppLog` adds `logs` after it.
  // `AppData` and `AppLocalData` are the same place here. An extra `path` is joined and
  // normalized, so `sub/./file.txt` ends as `sub/file.txt`.
  for (const auto& [args, expected] : std::vector<Case>{
           {{{"directory", "Home"}}, "/home/tester"},
           {{{"directory", "Temp"}}, "/scratch"},
           {{{"directory", "Data"}}, "/xdg/data"},
           {{{"directory", "Config"}}, "/home/tester/.config"},
           {{{"directory", "Cache"}}, "/home/tester/.cache"},
           {{{"directory", "AppData"}}, "/xdg/data/" + id},
           {{{"directory", "AppLocalData"}}, "/xdg/data/" + id},
           {{{"directory", "AppConfig"}}, "/home/tester/.config/" + id},
           {{{"directory", "AppCache"}}, "/home/tester/.cache/" + id},
           {{{"directory", "AppLog"}}, "/xdg/data/" + id + "/logs"},
           {{{"directory", "AppData"}, {"path", "sub/./file.txt"}}, "/xdg/data/" + id + "/sub/file.txt"},
       }) {
    EXPECT_EQ(call("path|resolve_directory", args), Pair(true, Json(expected).dump())) << args;
  }
  EXPECT_EQ(call("path|resolve_directory", {{"directory", "Desktop"}}), Pair(false, "unknown base directory"));
  EXPECT_FALSE(call("path|resolve_directory", {{"directory", 3}}).first);
}
