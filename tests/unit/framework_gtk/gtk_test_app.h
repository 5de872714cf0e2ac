#pragma once
// What the framework's GTK programs share: pages go into the embedded assets compressed, as the
// real context's do, and the commands under test are granted to the local main window.

#include <cstdlib>
#include <string_view>
#include <vector>

#include <brotli/encode.h>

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

}  // namespace fw_gtk_test
