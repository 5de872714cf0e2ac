#pragma once
// The compiled-in application context: configuration, package information, default window
// icon, the embedded local page, the page API script and the command access table
// (<context/acl.h>). Everything is fixed at build time; every build of the context is equal.

#include <array>
#include <optional>
#include <string_view>

#include <framework/context.h>

namespace context {

inline constexpr std::string_view PRODUCT_NAME = "Velto-hearthline";
inline constexpr std::string_view APP_VERSION = "1.0.0";
inline constexpr std::string_view IDENTIFIER = "io.velto.desktop.hearthline";
inline constexpr std::string_view FRONTEND_DIST = "../dist-stub";
// Packaging icons; the first is the source of DEFAULT_WINDOW_ICON.
inline constexpr std::array<std::string_view, 5> BUNDLE_ICONS = {
    "desktop-icons/32x32.png", "desktop-icons/128x128.png", "desktop-icons/128x128@2x.png",
    "desktop-icons/icon.png", "desktop-icons/icon.ico"};

inline constexpr std::string_view PACKAGE_AUTHORS = "Velto";
inline constexpr std::string_view PACKAGE_DESCRIPTION = "Velto desktop standalone \u2014 hearthline";
inline constexpr std::string_view PACKAGE_NAME = "velto_hearthline";

// The pixels of desktop-icons/32x32.png: 32 x 32, RGBA, not premultiplied. Constant data.
extern const fw::RgbaIcon DEFAULT_WINDOW_ICON;

// The compiled-in files of the local page: "/index.html", Brotli-compressed. Constant data;
// the value only refers to it.
fw::EmbeddedAssets embedded_assets();

// Builds the whole context from constants. Never fails: a constant that does not compile or
// parse, or memory running out, is fatal (message on standard error, then abort).
fw::AppContext generated_context(fw::EmbeddedAssets assets);

// The body of the context-building thread: one call of generated_context.
fw::AppContext build_context_thread(fw::EmbeddedAssets assets);

// major.minor.patch[-pre][+build] as Semantic Versioning 2.0.0 defines it: numeric parts
// without leading zeros, dot-separated identifiers of [0-9A-Za-z-], numeric pre-release
// identifiers without leading zeros. Nothing else is accepted.
std::optional<fw::SemVer> parse_semver(std::string_view text);

}  // namespace context
