// The whole path of a page message through the router: reading, invoke key, access rule,
// argument errors, raw bytes, the core groups that need no GTK and the program's handler.
// Every reply is settled exactly once when the message is dispatched and never when it is
// dropped, and every answer of success is JSON text.
//
// Input: one byte choosing the caller (origin and labels), then the message text.

#include <atomic>
#include <memory>

#include <framework/detail/core_groups.h>
#include <framework/detail/events.h>
#include <framework/detail/router.h>
#include <framework_fakes.h>

#include "oracle.h"

namespace {

constexpr const char* KEY = "k3y";

// Without a pattern the grant keeps its default origin; with one it is for remote callers whose
// address matches. The globs cover the first three of LABELS but not "other", so that label
// exercises refusal.
fw::CommandGrant grant(std::optional<std::string> pattern) {
  fw::CommandGrant g;
  for (const char* glob : {"main", "velto-battle-*", "private-*"}) g.window_globs.emplace_back(glob);
  if (pattern) {
    g.origin.kind = fw::GrantOrigin::Kind::Remote;
    auto compiled = url::UrlPattern::create(*pattern, true);
    if (!compiled) oracle::fail("a table pattern does not compile");
    g.origin.remote = fw::RemoteOriginPattern{*pattern, std::move(*compiled)};
  }
  return g;
}

const fw::CommandAccessTable& table() {
  static const fw::CommandAccessTable t = [] {
    fw::CommandAccessTable t;
    t.has_app_manifest = true;
    // Names without a working command are granted too, such as "unknown", which handler()
    // declines, so that they get past the access rule to the step that has to answer them.
    for (const char* k :
         {"plugin:app|name", "plugin:app|version", "plugin:app|identifier", "plugin:app|bundle_type",
          "plugin:app|framework_version", "plugin:app|register_listener", "plugin:app|remove_listener",
          "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
          "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
          "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",
          "plugin:image|new", "plugin:nope|x", "plugin:app|nope", "resolve", "reject", "drop", "twice", "unknown"}) {
      auto& grants = t.allowed_commands[k];
      grants.push_back(grant(std::nullopt));
      grants.push_back(grant("https://panel.velto.example"));
      grants.push_back(grant("https://play.velto.example"));
      grants.push_back(grant("https://*.velto.example"));
    }
    return t;
  }();
  return t;
}

// The program's own commands, one of each way of answering.
bool handler(fw::CommandCall& call) {
  // True means the command was taken, even if its reply was left unsettled; false means the name
  // is not one of the program's.
  if (call.name == "resolve") {
    // A raw body is answered with its length as a JSON number, so three bytes give 3.
    if (auto* j = std::get_if<fw::Json>(&call.payload)) call.reply.resolve(*j);
    else call.reply.resolve(fw::Json(std::get<std::vector<uint8_t>>(call.payload).size()));
    return true;
  }
  if (call.name == "reject") return call.reply.reject("no"), true;
  if (call.name == "drop") return true;  // the reply goes out of scope unsettled
  // The fuzz target asks for exactly one settlement, so the reject after the resolve must not
  // reach the callback.
  if (call.name == "twice") {
    call.reply.resolve(fw::Json(1));
    call.reply.reject("again");
    return true;
  }
  return false;
}

// Indexed through a mask, not a modulo, so the array must keep 8 entries, and LABELS 4.
constexpr const char* ORIGINS[] = {"https://panel.velto.example/app", "https://a.b.velto.example/",
                                   "https://velto.example/",          "https://panel.velto.example:444/",
                                   "http://panel.velto.example/",     "not a url",
                                   "https://play.velto.example/x?y#z", "https://evil.example/"};
constexpr const char* LABELS[] = {"main", "velto-battle-1", "private-x", "other"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Bits 0-1 choose the label, bit 2 a local caller, bits 3-5 the origin; the top two are ignored.
  // 49 is binary 110001: label 1, not local, origin 6, so velto-battle-1 calls remotely from the
  // play address.
  const uint8_t pick = data[0];
  std::string_view message(reinterpret_cast<const char*>(data + 1), size - 1);

  static fw::AppContext context = [] {
    fw::AppContext c;
    c.config.identifier = "io.velto.desktop.hearthline";
    c.package_info.name = "Velto-hearthline";
    c.package_info.version = {1, 0, 0, "", ""};
    return c;
  }();
  // The registry and the router are made anew for each input, so listeners left by one message
  // cannot change how the next is answered.
  auto events = std::make_shared<fw::detail::EventRegistry>();
  fw::detail::Router router(KEY, table(), handler);
  fw::detail::register_core_groups(router, events, context);
  auto app = std::make_shared<test_fakes::FakeApp>();
  const char* label = LABELS[pick & 3];
  auto view = std::make_shared<test_fakes::FakeWebview>(label, ORIGINS[(pick >> 3) & 7]);
  fw::CallOrigin origin;
  origin.local = pick & 4;
  origin.url = ORIGINS[(pick >> 3) & 7];

  struct Count {
    int settled = 0;
    bool ok = false;
    std::string text;
  };
  auto count = std::make_shared<Count>();
  fw::Reply reply([count](bool ok, std::string text) {
    ++count->settled;
    count->ok = ok;
    count->text = std::move(text);
  });
  // The reply is moved in, so this function keeps no live one; a reply that is settled by going
  // out of scope can then do so before the counts are read.
  auto outcome = router.handle(message, origin, view, app, std::move(reply));
  if (outcome == fw::detail::Router::Outcome::Dropped) {
    CHECK(count->settled == 0);
  } else {
    if (count->settled != 1) oracle::fail("a dispatched message was not answered exactly once");
    // Refusals are not held to JSON, but must carry some text.
    if (count->ok) CHECK(oracle::is_json_text(count->text));
    else CHECK(!count->text.empty());
  }
  return 0;
}
