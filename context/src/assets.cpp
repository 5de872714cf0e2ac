#include <context/context.h>

namespace context {
namespace detail {
// Generated at build time (see context/CMakeLists.txt).
extern const uint8_t ICON_32_RGBA[32 * 32 * 4];
extern const std::span<const uint8_t> INDEX_HTML_BR;
}  // namespace detail

const fw::RgbaIcon DEFAULT_WINDOW_ICON{std::span<const uint8_t>(detail::ICON_32_RGBA), 32, 32};

fw::EmbeddedAssets embedded_assets() {
  fw::EmbeddedAssets assets;
  assets.files.emplace("/index.html", detail::INDEX_HTML_BR);
  return assets;
}

}  // namespace context
