/*
 * Holds plain data that is gathered in one AppContext and passed by value to Builder::build. The
 * router keeps a reference to the command table and admitted calls carry raw pointers to its
 * grants, so the table must outlive both.
 */
#pragma once
// The shape of the compiled-in application context that the framework consumes.
// The values are built by the context layer (generated_context); the framework reads them.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <url/glob.h>
#include <url/url_pattern.h>

namespace fw {

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  std::string to_string() const;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  bool with_global_api = false;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct RgbaIcon {
  // Borrowed bytes that must outlive the icon. A 2 by 3 icon has 24 of them, and its second row
  // starts at byte 8.
  std::span<const uint8_t> rgba;  // width * height * 4, not premultiplied, rows top to bottom
  uint32_t width = 0, height = 0;
};

// Compiled-in files: path ("/index.html") to Brotli-compressed bytes.
struct EmbeddedAssets {
  // Copying the map copies the paths but not the bytes, so the storage behind the spans must
  // outlive the copies too.
  std::map<std::string, std::span<const uint8_t>> files;
};

struct PermissionSet {
  std::string identifier, description;
  std::vector<std::string> permissions;
};

struct Permission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allow_commands, deny_commands;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> permission_sets;
};

struct RemoteOriginPattern {
  std::string text;
  url::UrlPattern compiled;
};

struct GrantOrigin {
  enum class Kind { Local, Remote } kind = Kind::Local;
  std::optional<RemoteOriginPattern> remote;  // present for Remote
};

struct CommandGrant {
  // An id of 0 stays distinct from having none.
  std::optional<uint64_t> scope_id;
  std::vector<url::Glob> window_globs;
  std::vector<url::Glob> webview_globs;
  GrantOrigin origin;
};

struct CommandAccessTable {
  std::map<std::string, PermissionManifest> manifests;
  // std::less<> allows lookup by std::string_view without building a std::string. Growing a
  // command's vector can move its grants and leave the pointers held by calls dangling.
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed_commands;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied_commands;
  bool has_app_manifest = false;
};

struct AppContext {
  AppConfig config;
  PackageInfo package_info;
  std::optional<RgbaIcon> default_window_icon;
  CommandAccessTable command_access;
  EmbeddedAssets assets;
  // List order is the order in which the scripts are joined into one page script.
  std::optional<std::vector<std::string>> global_api_scripts;
};

}  // namespace fw
