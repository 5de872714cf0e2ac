// A tiny application on the framework: a local page calls commands and reports what it saw.
// Exit status 0 when every check passed; the failures are listed on standard error.

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <framework/builder.h>
#include <framework/command.h>
#include <framework/main_thread.h>
#include <scripts/scripts.h>

#include "gtk_test_app.h"

namespace {

// Each call goes through settle, which turns it into {ok}, {err} or, after 3000 ms by default,
// {pending}, so a refused or unanswered call becomes a result and the script carries on. The
// outcomes gather in one object under the names that check_report looks up, and smoke_report sends
// it last.
constexpr const char* PAGE = R"HTML(<!doctype html>
<html><body><script>
'use strict';
const shell = window.__SHELL__;
const results = {};
function settle(p, ms) {
  return Promise.race([
    p.then(v => ({ ok: v }), e => ({ err: String(e && e.message !== undefined ? e.message : e) })),
    new Promise(r => setTimeout(() => r({ pending: true }), ms || 3000)),
  ]);
}
(async () => {
  results.origin = location.origin;
  results.echo = await settle(shell.core.invoke('smoke_echo', { z: 1, a: [true, null], m: 'é"\\<' }));
  results.echo_keys = results.echo.ok ? Object.keys(results.echo.ok) : null;
  results.denied = await settle(shell.core.invoke('smoke_denied', {}));
  results.unknown = await settle(shell.core.invoke('smoke_unknown', {}));
  results.rejected = await settle(shell.core.invoke('smoke_reject', {}));
  results.task = await settle(shell.core.invoke('smoke_task', {}));
  results.title = await settle(shell.core.invoke('plugin:window|title'));
  results.inner_size = await settle(shell.core.invoke('plugin:window|inner_size'));
  results.not_in_group = await settle(shell.core.invoke('plugin:window|no_such'));
  results.no_group = await settle(shell.core.invoke('plugin:nogroup|x'));
  const h = window.webkit.messageHandlers.shell;
  results.wrong_key = await settle(h.postMessage(JSON.stringify({ cmd: 'smoke_echo', key: 'bad', args: {} })), 1500);
  results.not_text = await settle(h.postMessage({ cmd: 'smoke_echo' }), 1500);
  const big = 'x'.repeat(1 << 20);
  const r = await settle(shell.core.invoke('smoke_echo', { big }));
  results.big_ok = !!(r.ok && r.ok.big === big);
  let got = null;
  await shell.event.listen('smoke://ev', e => { got = e.payload; });
  results.emit = await settle(shell.core.invoke('smoke_emit', {}));
  for (let i = 0; i < 50 && got === null; i++) await new Promise(r => setTimeout(r, 50));
  results.event_payload = got;
  const many = [];
  for (let i = 0; i < 200; i++) many.push(shell.core.invoke('smoke_echo', { i }));
  results.in_flight = (await Promise.all(many)).every((v, i) => v.i === i);
  await shell.core.invoke('smoke_report', results);
})();
</script></body></html>
)HTML";

using fw_gtk_test::brotli;
using fw_gtk_test::local_main_grant;

// Built before main, so it is destroyed only after the exit handler that run_checked registers has
// printed it.
std::vector<std::string> failures;
void check(bool ok, const std::string& what) {
  if (!ok) failures.push_back(what);
}

// A payload that is not held as JSON gives a default Json value instead of an error.
fw::Json args_of(const fw::CommandCall& call) {
  const fw::Json* j = std::get_if<fw::Json>(&call.payload);
  return j ? *j : fw::Json();
}

void check_report(const fw::Json& r) {
  auto dump = [&](const char* k) { return r.contains(k) ? r[k].dump() : std::string("(missing)"); };
  // A key the page never set counts as a failed check and is shown as "(missing)", so one gap does
  // not stop the remaining comparisons.
  auto expect = [&](const char* k, const fw::Json& want) {
    check(r.contains(k) && r[k] == want, std::string(k) + ": got " + dump(k) + ", want " + want.dump());
  };
  expect("origin", "app://localhost");
  expect("echo", fw::Json::parse(R"({"ok":{"z":1,"a":[true,null],"m":"é\"\\<"}})"));
  // Key order is compared separately through this array. The page sends z before a, so an echo
  // that sorted its keys would give a, m, z and fail here.
  expect("echo_keys", fw::Json::array({"z", "a", "m"}));
  // The next two texts tell the refusals apart: smoke_denied has no grant in main, while
  // smoke_unknown has one but the invoke handler returns false for it.
  expect("denied", {{"err", "Command smoke_denied not allowed by ACL"}});
  expect("unknown", {{"err", "Command smoke_unknown not found"}});
  expect("rejected", {{"err", "boom: a plain text"}});
  expect("task", {{"ok", "from a worker"}});
  expect("title", {{"ok", "Smoke title"}});
  check(r.contains("inner_size") && r["inner_size"].contains("ok") && r["inner_size"]["ok"]["width"] == 640 &&
            r["inner_size"]["ok"]["height"] == 480,
        "inner_size: " + dump("inner_size"));
  expect("not_in_group", {{"err", "Command plugin:window|no_such not found"}});
  expect("no_group", {{"err", "plugin nogroup not found"}});
  // A raw message with a bad key, or one that is not a string, must get no answer at all. An error
  // reply would show up as err instead of pending once the 1500 ms are over.
  expect("wrong_key", {{"pending", true}});
  expect("not_text", {{"pending", true}});
  // The page compares the 1 << 20 (1048576) characters itself and reports only a boolean, which
  // keeps the report small.
  expect("big_ok", true);
  expect("emit", {{"ok", nullptr}});
  // Must match the payload emitted for smoke_emit. Quotes, a closing script tag, a backslash and
  // U+2028 are characters that can break text placed in a script.
  expect("event_payload", {{"n", 42}, {"s", "quote\" </script> ' \\ \u2028"}});
  // The page sends 200 echoes without waiting in between, and each promise must get its own i
  // back, so a reply given to the wrong call fails this.
  expect("in_flight", true);
}

}  // namespace

int main() {
  fw::AppContext ctx;
  ctx.config.identifier = "io.velto.test.fwsmoke";
  ctx.config.product_name = "fw-smoke";
  // Static storage keeps the compressed bytes alive until the process ends, whatever the assets
  // map holds of them.
  static const std::vector<uint8_t> page = brotli(PAGE);
  ctx.assets.files["/index.html"] = page;
  static const std::vector<uint8_t> blank = brotli("<!doctype html><p>second</p>");
  ctx.assets.files["/blank.html"] = blank;
  ctx.config.with_global_api = true;
  ctx.global_api_scripts = std::vector<std::string>{std::string(scripts::PAGE_API_SCRIPT)};
  ctx.command_access.has_app_manifest = true;
  // Commands that are meant to fail as not found are granted too, otherwise the access check would
  // answer first. Leaving out smoke_denied is what makes the denied result possible.
  for (const char* cmd : {"smoke_echo", "smoke_unknown", "smoke_reject", "smoke_task", "smoke_emit", "smoke_report",
                          "plugin:window|title", "plugin:window|inner_size", "plugin:window|no_such",
                          "plugin:nogroup|x", "plugin:event|listen"})
    ctx.command_access.allowed_commands[cmd].push_back(local_main_grant());

  static std::atomic<bool> reported{false};
  fw::Builder builder;
  builder.invoke_handler([](fw::CommandCall& call) -> bool {
    if (call.name == "smoke_echo") {
      call.reply.resolve_json_text(args_of(call).dump());
    } else if (call.name == "smoke_reject") {
      call.reply.reject("boom: a plain text");
    } else if (call.name == "smoke_task") {
      // Answered from a worker, after building and closing a window from that worker.
      auto task = std::make_shared<fw::CommandCall>(std::move(call));
      // The call was moved into shared ownership because the handler returns before the worker
      // answers. The lambda's copy of the pointer keeps the reply usable until then.
      task->app->runtime().spawn([task] {
        auto& call = *task;
        fw::WindowConfig second;
        second.label = "second";
        second.content = fw::WindowConfig::Content::Local;
        second.url = "blank.html";
        second.visible = false;
        auto built = call.app->build_window(second);
        check(built.ok(), "build_window from a worker");
        check(call.app->get_window("second") != nullptr, "get_window(second)");
        auto again = call.app->build_window(second);
        check(!again.ok(), "a second window under a label in use is refused");
        // The window handle exists only when the build succeeded; a failed build is already
        // recorded above.
        if (built.ok()) {
          check((*built)->current_url().ok(), "current_url from a worker");
          check((*built)->close().ok(), "close from a worker");
        }
        // Answered after the close, since the page waits for this reply, up to its time limit,
        // before it goes on towards smoke_report, which expects the label to be gone.
        call.reply.resolve("from a worker");
      });
    } else if (call.name == "smoke_emit") {
      auto r = call.app->emit("smoke://ev", {{"n", 42}, {"s", "quote\" </script> ' \\ \u2028"}});
      if (r.ok()) call.reply.resolve(nullptr);
      else call.reply.reject(r.error().text);
    } else if (call.name == "smoke_report") {
      check_report(args_of(call));
      call.reply.resolve(nullptr);
      reported = true;
      // Has to run before request_exit, whose status is worked out from the failures recorded so
      // far.
      check(call.app->get_window("second") == nullptr, "a closed window is forgotten");
      (void)call.app->request_exit(failures.empty() ? 0 : 1);
    } else {
      // Returning false leaves the command unclaimed, which the page sees as "not found".
      return false;
    }
    // True means the command was taken, even when the reply is still to come, as with smoke_task.
    return true;
  });
  builder.setup([](fw::App& app) -> fw::Result<void> {
    fw::WindowConfig main = fw_gtk_test::local_main_window("index.html");
    main.title = "Smoke title";
    main.drag_drop_handler = false;
    TRY(auto handle, app.build_window(main));
    check(!app.build_window(main).ok(), "a label in use is refused on the main thread");
    check(handle->label() == "main", "handle label");
    // Ends a run whose page never reports. Status 3 differs from 1 for failed checks and 2 for a
    // failed build, and std::exit still runs the exit handler that lists the failures.
    g_timeout_add_seconds(60, [](gpointer) -> gboolean {
      std::fprintf(stderr, "fw_smoke: no report from the page in time\n");
      std::exit(3);
    }, nullptr);
    return {};
  });
  return fw_gtk_test::run_checked(builder, std::move(ctx), "fw_smoke", failures, reported);
}
