// The address of a webview and of a call's webview on a real WebKitGTK window. The first page
// calls; the program starts a load of the second page from that call and asks for the address
// at once: it is still the first page's, since the first page is what the webview shows. The
// second page then calls: the handle of the first call now has no address (its document is
// gone), the second call's handle and the window's have the second page's.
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

constexpr const char* PAGE = R"HTML(<!doctype html>
<html><body><script>
'use strict';
window.__SHELL__.core.invoke(location.search === '?second' ? 'doc_second' : 'doc_first', {});
</script></body></html>
)HTML";

constexpr const char* FIRST = "app://localhost/page.html";
constexpr const char* SECOND = "app://localhost/page.html?second";

using fw_gtk_test::brotli;
using fw_gtk_test::local_main_grant;

std::vector<std::string> failures;
bool finished = false;
fw::WebviewPtr first_call;

std::string address(const fw::WebviewPtr& w) {
  if (!w) return "<no webview>";
  auto r = w->current_url();
  return r.ok() ? r.value() : "<error: " + r.error().text + ">";
}

void expect(const std::string& got, const std::string& want, const char* what) {
  if (got != want) failures.push_back(std::string(what) + ": " + got + ", want " + want);
}

}  // namespace

int main() {
  fw::AppContext ctx;
  ctx.config.identifier = "io.velto.test.fwdocuments";
  ctx.config.product_name = "fw-documents";
  static const std::vector<uint8_t> page = brotli(PAGE);
  ctx.assets.files["/page.html"] = page;
  ctx.config.with_global_api = true;
  ctx.global_api_scripts = std::vector<std::string>{std::string(scripts::PAGE_API_SCRIPT)};
  ctx.command_access.has_app_manifest = true;
  for (const char* cmd : {"doc_first", "doc_second"})
    ctx.command_access.allowed_commands[cmd].push_back(local_main_grant());

  fw::Builder builder;
  builder.invoke_handler([](fw::CommandCall& call) -> bool {
    if (call.name == "doc_first" && !first_call) {
      first_call = call.webview;
      expect(address(call.webview), FIRST, "the first call's webview");
      auto r = call.webview->navigate(SECOND);
      if (!r.ok()) failures.push_back("navigate: " + r.error().text);
      // The load has only been asked for: the webview still shows the first page.
      expect(address(call.app->get_window("main")), FIRST, "the window right after a load was asked for");
      expect(address(call.webview), FIRST, "the first call's webview right after a load was asked for");
      call.reply.resolve(nullptr);
      return true;
    }
    if (call.name == "doc_second") {
      expect(address(first_call), "<error: the calling page is gone>", "the first call's webview after the load");
      expect(address(call.webview), SECOND, "the second call's webview");
      expect(address(call.app->get_window("main")), SECOND, "the window after the load");
      call.reply.resolve(nullptr);
      finished = true;
      (void)call.app->request_exit(failures.empty() ? 0 : 1);
      return true;
    }
    failures.push_back("an unexpected call: " + call.name);
    call.reply.resolve(nullptr);
    return true;
  });
  builder.setup([](fw::App& app) -> fw::Result<void> {
    TRY(auto handle, app.build_window(fw_gtk_test::local_main_window("page.html")));
    (void)handle;
    g_timeout_add_seconds(60, [](gpointer) -> gboolean {
      std::fprintf(stderr, "fw_documents: the second page never called\n");
      for (auto& f : failures) std::fprintf(stderr, "FAIL %s\n", f.c_str());
      std::exit(3);
    }, nullptr);
    return {};
  });
  return fw_gtk_test::run_checked(builder, std::move(ctx), "fw_documents", failures, finished);
}
