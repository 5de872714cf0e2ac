#pragma once
// What the bridge benchmarks share: an app whose only window shows the bench page, with the
// engine's raw message handler "raw" next to the bridge as the floor to compare against, and
// the page's report at the end of the run.

#include <brotli/encode.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <framework/builder.h>
#include <framework/command.h>
#include <scripts/scripts.h>
#include <url/url_pattern.h>

namespace bench {

inline std::vector<uint8_t> brotli(std::string_view text) {
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
  size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

// The bench page around its script, which finds the bridge as `shell` and the raw handler
// as `raw`.
inline std::string page(std::string_view script) {
  return "<!doctype html>\n<html><body><script>\n'use strict';\nconst shell = window.__SHELL__;\n"
         "const raw = window.webkit.messageHandlers.raw;" +
         std::string(script) + "</script></body></html>\n";
}

// The page as the local index.html, the page API, and the commands granted to the main
// window: to local pages, or to pages from origin when it is given. Nothing when origin
// does not compile to a pattern.
inline std::optional<fw::AppContext> context(const char* identifier, std::string_view page,
                                             std::initializer_list<const char*> commands,
                                             const std::optional<std::string>& origin = std::nullopt) {
  fw::AppContext ctx;
  ctx.config.identifier = identifier;
  // Kept for the whole run: the assets are read through a span.
  const auto* compressed = new std::vector<uint8_t>(brotli(page));
  ctx.assets.files["/index.html"] = *compressed;
  ctx.config.with_global_api = true;
  ctx.global_api_scripts = std::vector<std::string>{std::string(scripts::PAGE_API_SCRIPT)};
  ctx.command_access.has_app_manifest = true;
  for (const char* cmd : commands) {
    fw::CommandGrant g;
    g.window_globs.emplace_back("main");
    if (origin) {
      auto pattern = url::UrlPattern::create(*origin, /*widen_for_origin=*/true);
      if (!pattern) return std::nullopt;
      g.origin.kind = fw::GrantOrigin::Kind::Remote;
      g.origin.remote = fw::RemoteOriginPattern{*origin, std::move(*pattern)};
    }
    ctx.command_access.allowed_commands[cmd].push_back(std::move(g));
  }
  return ctx;
}

// What the raw handler answers to the text the page posted; it is given no parsing.
using RawAnswer = std::string (*)(const char* text);

namespace detail {
inline gboolean on_raw(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer answer) {
  char* text = jsc_value_to_string(value);
  const std::string answered = reinterpret_cast<RawAnswer>(answer)(text);
  g_free(text);
  JSCValue* v = jsc_value_new_string(jsc_value_get_context(value), answered.c_str());
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
  return TRUE;
}
}  // namespace detail

// The main window on the local index.html, or on remote_url, with the raw handler.
inline fw::Result<void> open_main_window(fw::App& app, const std::optional<std::string>& remote_url,
                                         RawAnswer answer) {
  fw::WindowConfig main;
  main.label = "main";
  main.content = remote_url ? fw::WindowConfig::Content::Remote : fw::WindowConfig::Content::Local;
  main.url = remote_url ? *remote_url : "index.html";
  main.title = "bench";
  TRY(auto handle, app.build_window(main));
  return handle->with_native_webview([answer](WebKitWebView* wv) {
    WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(wv);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "raw", nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::raw", G_CALLBACK(detail::on_raw),
                     reinterpret_cast<gpointer>(answer));
  });
}

// Prints the figures of the page's report, or the failure it sent, and answers the page.
// Returns the exit status the run should end with.
inline int report(fw::CommandCall& call, const std::function<void(const fw::Json&)>& print_figures) {
  const fw::Json& r = std::get<fw::Json>(call.payload);
  int status = 0;
  if (r.contains("error")) {
    std::printf("bench failed: %s\n", r["error"].dump().c_str());
    status = 1;
  } else {
    print_figures(r);
  }
  std::fflush(stdout);
  call.reply.resolve(nullptr);
  return status;
}

// Builds the app and runs it: the process ends with the loop's status. 2 when it cannot be
// built.
inline int run(fw::Builder& builder, fw::AppContext ctx, const char* program) {
  auto app = builder.build(std::move(ctx));
  if (!app.ok()) {
    std::fprintf(stderr, "%s: %s\n", program, app.error().text.c_str());
    return 2;
  }
  (*app)->run();
  return 0;  // not reached
}

}  // namespace bench
