// The core "path" group through the router: every call is answered exactly once, and the
// answers keep the group's own rules (normalising twice changes nothing, a normalised path
// never holds "." or empty segments, is_absolute is the leading "/").
//
// Input: one byte choosing the command, then either a JSON object of arguments or a path text
// that fills every argument.

#include <memory>

#include <framework/detail/core_groups.h>
#include <framework/detail/events.h>
#include <framework/detail/router.h>
#include <framework_fakes.h>

#include "oracle.h"

namespace {

constexpr const char* COMMANDS[] = {"basename", "dirname", "extname", "is_absolute", "join",
                                    "normalize", "resolve", "resolve_directory", "nope"};
// Picked by the same byte as the command, but modulo 13 instead of 9, so one byte can reach every
// pairing: 7 gives resolve_directory with AppData, 16 the same command with LocalData.
constexpr const char* DIRECTORIES[] = {"Home", "Temp", "Data", "LocalData", "Config", "Cache", "Runtime",
                                       "AppData", "AppLocalData", "AppConfig", "AppCache", "AppLog", "Nope"};

const fw::CommandAccessTable& table() {
  static const fw::CommandAccessTable t = [] {
    fw::CommandAccessTable t;
    t.has_app_manifest = true;
    for (const char* c : COMMANDS) {
      fw::CommandGrant g;
      // Has to match the label of the webview that call() makes, or the access rule would refuse
      // the calls.
      g.window_globs.emplace_back("main");
      t.allowed_commands[std::string("plugin:path|") + c].push_back(std::move(g));
    }
    return t;
  }();
  return t;
}

struct Answer {
  int count = 0;
  bool ok = false;
  std::string text;
};

Answer call(fw::detail::Router& router, const std::string& cmd, const fw::Json& args) {
  fw::Json msg = {{"cmd", "plugin:path|" + cmd}, {"key", "K"}, {"args", args}};
  auto a = std::make_shared<Answer>();
  auto view = std::make_shared<test_fakes::FakeWebview>("main");
  // Fuzzed paths may hold invalid UTF-8, on which a strict dump throws. Replacement writes U+FFFD
  // instead, so the router may see a path that differs from the one in args.
  auto outcome = router.handle(msg.dump(-1, ' ', false, fw::Json::error_handler_t::replace), {true, {}}, view,
                               nullptr, fw::Reply([a](bool ok, std::string t) {
                                 ++a->count;
                                 a->ok = ok;
                                 a->text = std::move(t);
                               }));
  CHECK(outcome == fw::detail::Router::Outcome::Dispatched);
  if (a->count != 1) oracle::fail("a path call was not answered exactly once");
  if (a->ok) CHECK(oracle::is_json_text(a->text));
  return *a;
}

std::optional<std::string> answered_string(const Answer& a) {
  if (!a.ok) return std::nullopt;
  fw::Json v = fw::Json::parse(a.text, nullptr, false);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static fw::AppContext context = [] {
    fw::AppContext c;
    c.config.identifier = "io.velto.desktop.hearthline";
    setenv("HOME", "/home/fuzz", 1);
    setenv("XDG_CONFIG_HOME", "relative", 1);
    unsetenv("XDG_RUNTIME_DIR");
    return c;
  }();
  static auto events = std::make_shared<fw::detail::EventRegistry>();
  static fw::detail::Router router = [] {
    fw::detail::Router r("K", table(), nullptr);
    return r;
  }();
  // The static initialiser is a run-once guard: the router is kept between inputs, and its groups
  // are registered on the first one only.
  static bool registered = (fw::detail::register_core_groups(router, events, context), true);
  (void)registered;

  const std::string cmd = COMMANDS[data[0] % std::size(COMMANDS)];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  fw::Json args = fw::Json::parse(rest, nullptr, false);
  // Text that is not JSON becomes the arguments itself. Its second half serves as ext and as the
  // second path: "a/b.c" has 5 bytes, 5 / 2 is 2, so both are "b.c".
  if (args.is_discarded()) {
    const std::string p(rest);
    args = {{"path", p}, {"ext", p.substr(p.size() / 2)}, {"paths", {p, p.substr(p.size() / 2)}},
            {"directory", DIRECTORIES[data[0] % std::size(DIRECTORIES)]}};
  }
  Answer a = call(router, cmd, args);
  if (cmd == "nope") CHECK(!a.ok);

  if (cmd == "normalize" || cmd == "join" || cmd == "resolve") {
    if (auto n = answered_string(a)) {
      CHECK(!n->empty());
      if (cmd == "resolve") CHECK(n->front() == '/');
      Answer again = call(router, "normalize", {{"path", *n}});
      auto m = answered_string(again);
      CHECK(m && *m == *n);
      std::string_view body = *n;
      // A trailing slash is allowed, so it comes off first; otherwise a result of "./" would fail
      // the test for a leading "./".
      if (body.ends_with('/') && body.size() > 1) body.remove_suffix(1);
      if (body != "." && body != "/") {
        CHECK(body.find("//") == std::string_view::npos);
        // Looks for a "." segment at the start, in the middle and at the end. Segments of ".."
        // pass: "../a" matches none of the three.
        CHECK(!body.starts_with("./") && body.find("/./") == std::string_view::npos && !body.ends_with("/."));
      }
    }
  }
  // Valid JSON input need not be an object, so the type test must come before the lookup, which
  // throws on an array or a number. Bytes replaced in call() do not matter, as a leading "/" is
  // kept.
  if (cmd == "is_absolute" && a.ok && args.is_object() && args.contains("path") && args["path"].is_string())
    CHECK(a.text == (args["path"].get<std::string>().starts_with("/") ? "true" : "false"));
  return 0;
}
