#include <context/acl.h>

#include <algorithm>
#include <optional>

#include "fatal.h"

#ifndef VELTO_PANEL_HOST
#error "VELTO_PANEL_HOST must be defined by the build"
#endif
#ifndef VELTO_SECOND_HOST
#error "VELTO_SECOND_HOST must be defined by the build"
#endif
#ifndef VELTO_SERVICE_DOMAIN
#error "VELTO_SERVICE_DOMAIN must be defined by the build"
#endif

namespace context {
namespace {

// The framework's core commands that each group's default set grants, in byte order.
constexpr std::string_view PATH_COMMANDS[] = {"basename", "dirname", "extname", "is_absolute",
                                              "join", "normalize", "resolve", "resolve_directory"};
constexpr std::string_view EVENT_COMMANDS[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view WINDOW_COMMANDS[] = {
    "activity_name",    "available_monitors", "current_monitor",  "cursor_position",
    "get_all_windows",  "inner_position",     "inner_size",       "internal_toggle_maximize",
    "is_always_on_top", "is_closable",        "is_decorated",     "is_enabled",
    "is_focused",       "is_fullscreen",      "is_maximizable",   "is_maximized",
    "is_minimizable",   "is_minimized",       "is_resizable",     "is_visible",
    "monitor_from_point", "outer_position",   "outer_size",       "primary_monitor",
    "scale_factor",     "scene_identifier",   "theme",            "title"};
constexpr std::string_view WEBVIEW_COMMANDS[] = {"get_all_webviews", "internal_toggle_devtools",
                                                 "webview_position", "webview_size"};
constexpr std::string_view APP_GROUP_COMMANDS[] = {
    "bundle_type",     "framework_version", "identifier",                "name",
    "register_listener", "remove_listener", "supports_multiple_windows", "version"};
constexpr std::string_view IMAGE_COMMANDS[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view RESOURCES_COMMANDS[] = {"close"};
constexpr std::string_view MENU_COMMANDS[] = {
    "append",         "create_default",     "get",
    "insert",         "is_checked",         "is_enabled",
    "items",          "new",                "popup",
    "prepend",        "remove",             "remove_at",
    "set_accelerator", "set_as_app_menu",   "set_as_help_menu_for_nsapp",
    "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked",
    "set_enabled",    "set_icon",           "set_text",
    "text"};
constexpr std::string_view TRAY_COMMANDS[] = {
    "get_by_id",       "new",                       "remove_by_id",
    "set_icon",        "set_icon_as_template",      "set_icon_with_as_template",
    "set_menu",        "set_show_menu_on_left_click", "set_temp_dir_path",
    "set_title",       "set_tooltip",               "set_visible"};

constexpr std::string_view CORE_KEY = "core";
constexpr std::string_view DEFAULT_SET = "default";

std::string core_owner(std::string_view group) { return std::string(CORE_KEY) + ":" + std::string(group); }

fw::Permission single_command_permission(std::string_view prefix, std::string_view command) {
  fw::Permission p;
  p.identifier = permission_identifier(prefix, command);
  if (prefix == "allow-")
    p.allow_commands.emplace_back(command);
  else
    p.deny_commands.emplace_back(command);
  return p;
}

url::UrlPattern compile_pattern(std::string_view text) {
  std::optional<url::UrlPattern> compiled = url::UrlPattern::create(text, /*widen_for_origin=*/true);
  if (!compiled) detail::fatal("capability: remote origin pattern does not compile: " + std::string(text));
  return std::move(*compiled);
}

// Every grant owns its compiled globs and pattern: nothing is shared between keys.
std::vector<fw::CommandGrant> make_grants() {
  std::vector<fw::CommandGrant> grants;
  grants.reserve(1 + REMOTE_ORIGIN_PATTERNS.size());
  auto with_globs = [] {
    fw::CommandGrant g;
    for (std::string_view glob : WINDOW_LABEL_GLOBS) g.window_globs.emplace_back(std::string(glob));
    return g;
  };
  fw::CommandGrant local = with_globs();
  local.origin.kind = fw::GrantOrigin::Kind::Local;
  grants.push_back(std::move(local));
  for (std::string_view text : REMOTE_ORIGIN_PATTERNS) {
    fw::CommandGrant remote = with_globs();
    remote.origin.kind = fw::GrantOrigin::Kind::Remote;
    remote.origin.remote = fw::RemoteOriginPattern{std::string(text), compile_pattern(text)};
    grants.push_back(std::move(remote));
  }
  return grants;
}

const fw::PermissionManifest& manifest_of(const std::map<std::string, fw::PermissionManifest>& manifests,
                                          const std::string& owner) {
  auto it = manifests.find(owner);
  if (it == manifests.end()) detail::fatal("capability: no permission manifest " + owner);
  return it->second;
}

// The command key a permission's command takes: app commands bare, core ones "plugin:g|c".
std::string command_key(const std::string& owner, const std::string& command) {
  if (owner == APP_ACL_KEY) return command;
  return "plugin:" + owner.substr(CORE_KEY.size() + 1) + "|" + command;
}

void grant_permission(const std::map<std::string, fw::PermissionManifest>& manifests,
                      const std::string& owner, const std::string& identifier,
                      AllowedCommands& out);

// A reference "owner:name" (or a bare name of the app manifest), a set or a permission.
void grant_reference(const std::map<std::string, fw::PermissionManifest>& manifests,
                     std::string_view reference,
                     AllowedCommands& out) {
  size_t colon = reference.rfind(':');
  std::string owner = colon == std::string_view::npos ? std::string(APP_ACL_KEY)
                                                      : std::string(reference.substr(0, colon));
  std::string name(colon == std::string_view::npos ? reference : reference.substr(colon + 1));
  grant_permission(manifests, owner, name, out);
}

void grant_permission(const std::map<std::string, fw::PermissionManifest>& manifests,
                      const std::string& owner, const std::string& identifier,
                      AllowedCommands& out) {
  const fw::PermissionManifest& m = manifest_of(manifests, owner);
  if (identifier == DEFAULT_SET && m.default_set) {
    for (const std::string& member : m.default_set->permissions) {
      // Members of a group's own default set name permissions of that group.
      if (member.find(':') == std::string::npos)
        grant_permission(manifests, owner, member, out);
      else
        grant_reference(manifests, member, out);
    }
    return;
  }
  auto it = m.permissions.find(identifier);
  if (it == m.permissions.end()) detail::fatal("capability: unknown permission " + owner + ":" + identifier);
  for (const std::string& command : it->second.allow_commands) {
    std::string key = command_key(owner, command);
    if (!out.contains(key)) out.emplace(std::move(key), make_grants());
  }
}

}  // namespace

const std::array<CoreGroup, 9> CORE_GROUPS = {{
    {"path", PATH_COMMANDS},
    {"event", EVENT_COMMANDS},
    {"window", WINDOW_COMMANDS},
    {"webview", WEBVIEW_COMMANDS},
    {"app", APP_GROUP_COMMANDS},
    {"image", IMAGE_COMMANDS},
    {"resources", RESOURCES_COMMANDS},
    {"menu", MENU_COMMANDS},
    {"tray", TRAY_COMMANDS},
}};

const std::array<std::string_view, 3> REMOTE_ORIGIN_PATTERNS = {
    "https://" VELTO_PANEL_HOST,
    "https://" VELTO_SECOND_HOST,
    "https://*." VELTO_SERVICE_DOMAIN,
};

std::string permission_identifier(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  id += command;
  std::replace(id.begin() + static_cast<std::ptrdiff_t>(prefix.size()), id.end(), '_', '-');
  return id;
}

fw::PermissionManifest app_permissions() {
  fw::PermissionManifest m;
  for (std::string_view prefix : {std::string_view("allow-"), std::string_view("deny-")}) {
    for (std::string_view command : APP_COMMANDS) {
      fw::Permission p = single_command_permission(prefix, command);
      std::string id = p.identifier;
      m.permissions.emplace(std::move(id), std::move(p));
    }
  }
  return m;
}

std::map<std::string, fw::PermissionManifest> core_manifests() {
  std::map<std::string, fw::PermissionManifest> out;
  fw::PermissionSet core_default{std::string(DEFAULT_SET), "the framework's core commands that pages get by default", {}};
  for (const CoreGroup& group : CORE_GROUPS) {
    std::string owner = core_owner(group.name);
    core_default.permissions.push_back(owner + ":" + std::string(DEFAULT_SET));
    fw::PermissionManifest m;
    fw::PermissionSet set{std::string(DEFAULT_SET),
                          "the " + std::string(group.name) + " commands that pages get by default", {}};
    for (std::string_view command : group.commands) {
      for (std::string_view prefix : {std::string_view("allow-"), std::string_view("deny-")}) {
        fw::Permission p = single_command_permission(prefix, command);
        std::string id = p.identifier;
        m.permissions.emplace(std::move(id), std::move(p));
      }
      set.permissions.push_back(permission_identifier("allow-", command));
    }
    m.default_set = std::move(set);
    out.emplace(std::move(owner), std::move(m));
  }
  fw::PermissionManifest core;
  core.default_set = std::move(core_default);
  out.emplace(std::string(CORE_KEY), std::move(core));
  return out;
}

AllowedCommands allowed_commands(
    const std::map<std::string, fw::PermissionManifest>& manifests) {
  // The one capability: the core default set and every allow- permission of the app.
  AllowedCommands out;
  grant_reference(manifests, "core:default", out);
  for (std::string_view command : APP_COMMANDS)
    grant_reference(manifests, permission_identifier("allow-", command), out);
  return out;
}

fw::CommandAccessTable command_access_table() {
  fw::CommandAccessTable table;
  table.manifests.emplace(std::string(APP_ACL_KEY), app_permissions());
  table.manifests.merge(core_manifests());
  table.allowed_commands = allowed_commands(table.manifests);
  table.has_app_manifest = table.manifests.contains(std::string(APP_ACL_KEY));
  return table;
}

}  // namespace context
