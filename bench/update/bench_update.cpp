// A 100 MiB installer sent as 1 MiB pieces of base64 through the real bridge to the updater
// commands (decode, append, progress event), against the raw message handler receiving the
// same strings in the same run. Figures are MiB of installer per second.

#include <brotli/encode.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <framework/builder.h>
#include <framework/command.h>
#include <scripts/scripts.h>
#include <updater/updater.h>

namespace {

constexpr const char* PAGE = R"HTML(<!doctype html>
<html><body><script>
'use strict';
const shell = window.__SHELL__;
const raw = window.webkit.messageHandlers.raw;
const PIECES = 100, PIECE = 1 << 20;
function piece() {
  const bytes = new Uint8Array(PIECE);
  for (let i = 0; i < PIECE; i += 65536) crypto.getRandomValues(bytes.subarray(i, i + 65536));
  let s = '';
  for (let i = 0; i < PIECE; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(s);
}
async function viaUpdater(data) {
  let events = 0;
  const unlisten = await shell.event.listen('velto://update-progress', () => { events++; });
  const t = performance.now();
  await shell.core.invoke('velto_update_begin', { filename: 'bench.appimage', total: PIECES * PIECE });
  let got = 0;
  for (let i = 0; i < PIECES; i++) got = await shell.core.invoke('velto_update_chunk', { data });
  while (events < PIECES) await new Promise(r => setTimeout(r, 1));
  const ms = performance.now() - t;
  await unlisten();
  if (got !== PIECES * PIECE) throw new Error('received ' + got);
  return ms;
}
async function viaRaw(data) {
  const t = performance.now();
  for (let i = 0; i < PIECES; i++) {
    const n = await raw.postMessage(JSON.stringify({ cmd: 'velto_update_chunk', args: { data } }));
    if (!(Number(n) > data.length)) throw new Error('raw answered ' + n);
  }
  return performance.now() - t;
}
(async () => {
  const data = piece();
  await viaRaw(data);  // warm-up
  const rounds = 3, out = { updater: [], raw: [] };
  for (let r = 0; r < rounds; r++) {
    out.updater.push(await viaUpdater(data));
    out.raw.push(await viaRaw(data));
  }
  await shell.core.invoke('bench_report', out);
})().catch(e => shell.core.invoke('bench_report', { error: String(e && e.message || e) }));
</script></body></html>
)HTML";

std::vector<uint8_t> brotli(std::string_view text) {
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
  size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

// The floor: the engine hands the string to native code, which answers its length unread.
gboolean on_raw(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  char* text = jsc_value_to_string(value);
  const std::string answer = std::to_string(std::strlen(text));
  g_free(text);
  JSCValue* v = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
  return TRUE;
}

double best(const fw::Json& list) {
  double b = 1e18;
  for (const auto& v : list) b = std::min(b, v.get<double>());
  return b;
}

}  // namespace

int main() {
  // The installer lands in a throwaway temporary directory of its own.
  char tmpl[] = "/tmp/bench-update-XXXXXX";
  const char* tmp = mkdtemp(tmpl);
  if (!tmp) return 2;
  setenv("TMPDIR", tmp, 1);

  fw::AppContext ctx;
  ctx.config.identifier = "io.velto.bench.update";
  static const std::vector<uint8_t> page = brotli(PAGE);
  ctx.assets.files["/index.html"] = page;
  ctx.global_api_scripts = std::vector<std::string>{std::string(scripts::PAGE_API_SCRIPT)};
  ctx.command_access.has_app_manifest = true;
  for (const char* cmd : {"velto_update_begin", "velto_update_chunk", "bench_report", "plugin:event|listen",
                          "plugin:event|unlisten"}) {
    fw::CommandGrant g;
    g.window_globs.emplace_back("main");
    ctx.command_access.allowed_commands[cmd].push_back(std::move(g));
  }

  fw::Builder builder;
  builder.invoke_handler([tmp = std::string(tmp)](fw::CommandCall& call) -> bool {
    if (call.name == "velto_update_begin") {
      shell::velto_update_begin(call);
    } else if (call.name == "velto_update_chunk") {
      shell::velto_update_chunk(call);
    } else if (call.name == "bench_report") {
      const fw::Json& r = std::get<fw::Json>(call.payload);
      int status = 0;
      if (r.contains("error")) {
        std::printf("bench failed: %s\n", r["error"].dump().c_str());
        status = 1;
      } else {
        const double mib = 100.0;
        const double e2e = mib / (best(r["updater"]) / 1000), raw = mib / (best(r["raw"]) / 1000);
        std::printf("100 MiB installer in 1 MiB base64 pieces (best of 3)\n");
        std::printf("updater end to end %7.1f MiB/s   (decode, append, progress event)\n", e2e);
        std::printf("raw message handler %6.1f MiB/s   (the same strings, answered unread)\n", raw);
        std::printf("end to end / raw    %6.2fx       (goal >= 0.5x)\n", e2e / raw);
      }
      std::fflush(stdout);
      call.reply.resolve(nullptr);
      std::error_code ec;
      std::filesystem::remove_all(tmp, ec);
      (void)call.app->request_exit(status);
    } else {
      return false;
    }
    return true;
  });
  builder.setup([](fw::App& app) -> fw::Result<void> {
    shell::manage_update_slot(app);
    fw::WindowConfig main;
    main.label = "main";
    main.content = fw::WindowConfig::Content::Local;
    main.url = "index.html";
    main.title = "bench";
    TRY(auto handle, app.build_window(main));
    return handle->with_native_webview([](WebKitWebView* wv) {
      WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(wv);
      webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "raw", nullptr);
      g_signal_connect(ucm, "script-message-with-reply-received::raw", G_CALLBACK(on_raw), nullptr);
    });
  });
  auto app = builder.build(std::move(ctx));
  if (!app.ok()) {
    std::fprintf(stderr, "bench_update: %s\n", app.error().text.c_str());
    return 2;
  }
  (*app)->run();
}
