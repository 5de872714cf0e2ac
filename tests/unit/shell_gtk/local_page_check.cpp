// The shell's own setup hook and context on a real WebKitGTK window: a start address that does
// not begin with "http" as typed (here an upper-case scheme) makes the main window show the
// embedded local page. The page is looked at from native code, since it has no script of its
// own: its address, the page globals, the bytes it is served with, and what the local scheme
// answers for other paths. Exit status 0 when every check passed; failures go to stderr.

#include <glib.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <context/context.h>
#include <framework/builder.h>
#include <framework/json.h>
#include <panel/panel.h>

#include "dispatcher.h"
#include "setup.h"

namespace {

// Failed checks are collected rather than ending the run, so one run reports them all; the exit
// handler in main prints them.
std::vector<std::string> failures;
fw::App* the_app = nullptr;
// Set once the script's answer has arrived. It keeps a later load from starting another look, and
// it lets the exit handler tell a clean run from one that never got that far.
bool looked = false;

void check(bool ok, const std::string& what) {
  if (!ok) failures.push_back(what);
}

// Capitals in the scheme alone send the window to the local page; the host is the panel's own.
std::string start_address() { return "HTTPS://" + *shell::panel_host() + "/app/hearthline?typed=1"; }

std::string read_file(const char* path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The query is ignored, but the path must match exactly: another case, a trailing slash or the
// bare root is expected to give 404.
const std::vector<std::string> SERVED_PATHS = {"/index.html", "/index.html?q=1"};
const std::vector<std::string> MISSING_PATHS = {"/", "/other.html", "/INDEX.html", "/index.htm", "/index.html/",
                                                "/dist-stub/index.html", "/favicon.ico"};
std::vector<std::string> all_paths() {
  std::vector<std::string> out = SERVED_PATHS;
  out.insert(out.end(), MISSING_PATHS.begin(), MISSING_PATHS.end());
  return out;
}

// Runs in the page: what a page script would see, and the local scheme's answers.
constexpr const char* LOOK = R"JS(
const out = { href: location.href, panel_url: window.__VT_PANEL_URL, boot_lang: window.__VT_BOOT_LANG,
              scripts: document.scripts.length, body: document.body ? document.body.innerHTML.trim() : null,
              paths: {} };
for (const p of JSON.parse(paths)) {
  try {
    const r = await fetch(p, { cache: 'no-store' });
    out.paths[p] = { status: r.status, text: await r.text() };
  } catch (e) {
    out.paths[p] = { error: String(e) };
  }
}
return JSON.stringify(out);
)JS";

void finish(int code) {
  if (the_app) (void)the_app->request_exit(code);
}

// Runs when the page script's promise settles. Every way out calls finish, because the main loop
// would otherwise go on until the timeout.
void on_looked(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  looked = true;
  // A null value means the script threw or could not run; the error, when set, belongs to this
  // function and is freed here.
  if (!value) {
    check(false, std::string("page script failed: ") + (error ? error->message : "?"));
    if (error) g_error_free(error);
    finish(1);
    return;
  }
  // The string and the value are both owned here. The text is parsed before it is freed, and the
  // false argument asks for a discarded value instead of an exception on bad JSON.
  char* text = jsc_value_to_string(value);
  const fw::Json r = fw::Json::parse(text, nullptr, false);
  g_free(text);
  g_object_unref(value);
  if (r.is_discarded()) {
    check(false, "the page's answer is not JSON");
    finish(1);
    return;
  }
  auto expect = [&](const char* key, const fw::Json& want) {
    // Presence is tested first, so a missing key is reported as such and is not looked up in the
    // const object.
    check(r.contains(key) && r[key] == want,
          std::string(key) + ": got " + (r.contains(key) ? r[key].dump() : "(missing)") + ", want " + want.dump());
  };
  expect("href", "app://localhost/index.html");
  expect("panel_url", start_address());  // as typed, capitals and all
  expect("boot_lang", "fa");
  expect("scripts", 0);
  expect("body", "");

  const std::string page = read_file(INDEX_HTML_SOURCE);
  // read_file gives an empty string for a file it cannot open, so without this check a bad path
  // would show up only as a puzzling mismatch below.
  check(!page.empty(), std::string("cannot read ") + INDEX_HTML_SOURCE);
  const fw::Json& paths = r["paths"];
  for (const auto& p : SERVED_PATHS) {
    check(paths[p] == fw::Json{{"status", 200}, {"text", page}},
          p + ": want 200 with the embedded page, got " + paths[p].dump().substr(0, 200));
  }
  for (const auto& p : MISSING_PATHS) {
    // A fetch that threw leaves an entry with an error and no status; the default 0 then makes it
    // fail here, as a refusal must be a real 404.
    check(paths[p].value("status", 0) == 404, p + ": want 404, got " + paths[p].dump().substr(0, 200));
  }
  finish(failures.empty() ? 0 : 1);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  // The signal fires for several stages of one load, and the page is complete only at the last.
  if (event != WEBKIT_LOAD_FINISHED || looked) return;
  const char* uri = webkit_web_view_get_uri(view);
  check(uri && std::string(uri) == "app://localhost/index.html",
        std::string("main window address: ") + (uri ? uri : "(none)"));
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  // The list travels as one JSON string, which the script sees as the variable paths and parses
  // itself.
  const std::string paths = fw::Json(all_paths()).dump();
  g_variant_builder_add(&args, "{sv}", "paths", g_variant_new_string(paths.c_str()));
  // Length -1 means the script ends at its NUL. The null world name selects the page's own script
  // world, where window holds the globals to be checked.
  webkit_web_view_call_async_javascript_function(view, LOOK, -1, g_variant_builder_end(&args), nullptr, nullptr,
                                                 nullptr, on_looked, nullptr);
}

}  // namespace

int main() {
  setenv("VELTO_SHARED_SIGNIN", "0", 1);
  // With LC_ALL and LC_MESSAGES gone, LANG decides the boot language, which gives the "fa"
  // expected from the page. LANGUAGE can stay as it is: it affects only the title, and the title
  // is passed in fixed.
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  setenv("LANG", "fa_IR.UTF-8", 1);

  fw::Builder builder;
  builder.invoke_handler(shell::invoke_handler);
  builder.setup([](fw::App& app) -> fw::Result<void> {
    // Stored first, since finish does nothing while the_app is null.
    the_app = &app;
    if (auto r = shell::setup_app(app, shell::StartParams{"Hearthline", start_address()}); !r) return r;
    fw::WebviewPtr main_window = app.get_window("main");
    check(main_window != nullptr, "setup made no window labelled main");
    if (!main_window) return fw::Error("no main window");
    (void)main_window->with_native_webview(
        [](WebKitWebView* view) { g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr); });
    // Stops a run whose page never answers, with status 3. std::exit still runs the exit handler,
    // so failures collected by then are printed too.
    g_timeout_add_seconds(60, [](gpointer) -> gboolean {
      std::fprintf(stderr, "local_page_check: the local page never finished loading\n");
      std::exit(3);
    }, nullptr);
    return {};
  });
  auto app = builder.build(context::build_context_thread(context::embedded_assets()));
  if (!app.ok()) {
    std::fprintf(stderr, "local_page_check: build failed: %s\n", app.error().text.c_str());
    return 2;
  }
  // Registered before run(), so the report also appears when the process ends through exit.
  // Success is claimed only if looked is set, as an empty failure list alone could mean that
  // nothing was checked.
  std::atexit([] {
    for (const auto& f : failures) std::fprintf(stderr, "FAIL %s\n", f.c_str());
    if (failures.empty() && looked) std::fprintf(stderr, "local_page_check: all checks passed\n");
  });
  (*app)->run();
}
