// Page events and documents on a real WebKitGTK window: a page listens, then the webview
// gets a new document (a navigation, then a reload). An event sent after that must not reach
// the new document at all until it listens itself. A script that runs before the page API
// wraps JSON.parse, which the page API's dispatcher calls for every event that reaches the
// document, so the test sees deliveries that no handler of the page would show.
// Exit status 0 when every check passed; the failures are listed on standard error.

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>


#include <framework/builder.h>
#include <framework/command.h>
#include <scripts/scripts.h>

#include "gtk_test_app.h"

namespace {

constexpr const char* EVENT = "fw-events:ping";

constexpr const char* OBSERVER = R"JS((function () {
  const parse = JSON.parse;
  const seen = [];
  Object.defineProperty(window, '__seen', { value: seen });
  JSON.parse = function (text) {
    if (typeof text === 'string' && text.indexOf('"mark"') >= 0) seen.push(parse(text).mark);
    return parse.apply(this, arguments);
  };
})())JS";

// Each step asks the program what to do next and tells it what the page has seen.
constexpr const char* PAGE = R"HTML(<!doctype html>
<html><body><script>
'use strict';
const shell = window.__SHELL__;
const got = [];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
(async () => {
  let did = 'loaded';
  for (;;) {
    const next = await shell.core.invoke('ev_step', { did, seen: window.__seen.slice(), got: got.slice() });
    if (next === 'listen') {
      await shell.event.listen('fw-events:ping', (e) => got.push(e.payload.mark));
      did = 'listened';
    } else if (next === 'wait') {
      await sleep(400);
      did = 'waited';
    } else if (next === 'navigate') {
      location.href = 'page.html?second';
      return;
    } else if (next === 'reload') {
      location.reload();
      return;
    } else {
      return;
    }
  }
})();
</script></body></html>
)HTML";

using fw_gtk_test::brotli;
using fw_gtk_test::local_main_grant;

std::vector<std::string> failures;
bool finished = false;

void check_seen(const fw::Json& args, const fw::Json& seen, const fw::Json& got, const std::string& when) {
  if (args.value("seen", fw::Json()) != seen)
    failures.push_back(when + ": events that reached the document " + args.value("seen", fw::Json()).dump() +
                       ", want " + seen.dump());
  if (args.value("got", fw::Json()) != got)
    failures.push_back(when + ": events that reached the page's handler " + args.value("got", fw::Json()).dump() +
                       ", want " + got.dump());
}

// The script the pages follow, one entry per ev_step call: what the call must report, the
// event to send before answering (if any), and the answer.
struct Step {
  const char* did;
  const char* when;
  fw::Json seen, got;
  const char* mark;
  const char* answer;
};

const std::vector<Step>& script() {
  using J = fw::Json;
  static const std::vector<Step> steps = {
      {"loaded", "the first document", J::array(), J::array(), nullptr, "listen"},
      {"listened", "the first document listened", J::array(), J::array(), "first", "wait"},
      {"waited", "the first document's event", J::array({"first"}), J::array({"first"}), nullptr, "navigate"},
      // The document after a navigation: nothing comes until it listens.
      {"loaded", "after the navigation", J::array(), J::array(), "stale-1", "wait"},
      {"waited", "after the navigation, an event later", J::array(), J::array(), nullptr, "listen"},
      {"listened", "the second document listened", J::array(), J::array(), "second", "wait"},
      {"waited", "the second document's event", J::array({"second"}), J::array({"second"}), nullptr, "reload"},
      // The same again after a reload.
      {"loaded", "after the reload", J::array(), J::array(), "stale-2", "wait"},
      {"waited", "after the reload, an event later", J::array(), J::array(), nullptr, "listen"},
      {"listened", "the reloaded document listened", J::array(), J::array(), "third", "wait"},
      {"waited", "the reloaded document's event", J::array({"third"}), J::array({"third"}), nullptr, "done"},
  };
  return steps;
}

}  // namespace

int main() {
  fw::AppContext ctx;
  ctx.config.identifier = "io.velto.test.fwevents";
  ctx.config.product_name = "fw-events";
  static const std::vector<uint8_t> page = brotli(PAGE);
  ctx.assets.files["/page.html"] = page;
  ctx.config.with_global_api = true;
  ctx.global_api_scripts = std::vector<std::string>{OBSERVER, std::string(scripts::PAGE_API_SCRIPT)};
  ctx.command_access.has_app_manifest = true;
  for (const char* cmd : {"ev_step", "plugin:event|listen", "plugin:event|unlisten"})
    ctx.command_access.allowed_commands[cmd].push_back(local_main_grant());

  static size_t at = 0;
  fw::Builder builder;
  builder.invoke_handler([](fw::CommandCall& call) -> bool {
    if (call.name != "ev_step") return false;
    const fw::Json* args = std::get_if<fw::Json>(&call.payload);
    fw::Json a = args ? *args : fw::Json();
    const auto& steps = script();
    if (at >= steps.size()) {
      failures.push_back("a step after the last: " + a.dump());
      call.reply.resolve("done");
      return true;
    }
    const Step& s = steps[at++];
    if (a.value("did", "") != s.did) failures.push_back(std::string(s.when) + ": the page reported " + a.dump());
    check_seen(a, s.seen, s.got, s.when);
    if (s.mark) {
      auto r = call.app->emit(EVENT, {{"mark", s.mark}});
      if (!r.ok()) failures.push_back(std::string("emit: ") + r.error().text);
    }
    call.reply.resolve(s.answer);
    if (std::string_view(s.answer) == "done") {
      finished = true;
      (void)call.app->request_exit(failures.empty() ? 0 : 1);
    }
    return true;
  });
  builder.setup([](fw::App& app) -> fw::Result<void> {
    TRY(auto handle, app.build_window(fw_gtk_test::local_main_window("page.html")));
    (void)handle;
    g_timeout_add_seconds(60, [](gpointer) -> gboolean {
      std::fprintf(stderr, "fw_events: the pages stopped at step %zu\n", at);
      for (auto& f : failures) std::fprintf(stderr, "FAIL %s\n", f.c_str());
      std::exit(3);
    }, nullptr);
    return {};
  });
  return fw_gtk_test::run_checked(builder, std::move(ctx), "fw_events", failures, finished);
}
