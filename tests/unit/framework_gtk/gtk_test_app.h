#pragma once
// What the framework's GTK programs share: pages go into the embedded assets compressed, as the
// real context's do, and the commands under test are granted to the local main window.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>

#include <framework/builder.h>
#include <framework/context.h>

namespace fw_gtk_test {

inline std::vector<uint8_t> brotli(std::string_view text) {
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                             reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()))
    std::abort();
  out.resize(size);
  return out;
}

inline fw::CommandGrant local_main_grant() {
  fw::CommandGrant g;
  g.window_globs.emplace_back("main");
  g.origin.kind = fw::GrantOrigin::Kind::Local;
  return g;
}

// The main window of these programs: a 640x480 window on a local page.
inline fw::WindowConfig local_main_window(const char* page) {
  fw::WindowConfig main;
  main.label = "main";
  main.content = fw::WindowConfig::Content::Local;
  main.url = page;
  main.width = 640;
  main.height = 480;
  return main;
}

// Builds and runs the program; when it exits, its failures are printed, and "NAME: all checks
// passed" when there were none and it got to its end (`done`).
inline int run_checked(fw::Builder& builder, fw::AppContext ctx, const char* name,
                       const std::vector<std::string>& failures, const bool& done) {
  static const char* s_name;
  static const std::vector<std::string>* s_failures;
  static const bool* s_done;
  s_name = name;
  s_failures = &failures;
  s_done = &done;
  auto app = builder.build(std::move(ctx));
  if (!app.ok()) {
    std::fprintf(stderr, "%s: build failed: %s\n", name, app.error().text.c_str());
    return 2;
  }
  std::atexit([] {
    for (auto& f : *s_failures) std::fprintf(stderr, "FAIL %s\n", f.c_str());
    if (s_failures->empty() && *s_done) std::fprintf(stderr, "%s: all checks passed\n", s_name);
  });
  (*app)->run();
  return 0;
}

}  // namespace fw_gtk_test
