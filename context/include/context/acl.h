#pragma once
// The command access data: the app permission manifest (APP_PERMISSIONS), the framework's
// core manifests for the commands granted by default, and the resolved capability
// (ALLOWED_COMMANDS).

#include <array>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <framework/context.h>

namespace context {

// The owner key of the app manifest in CommandAccessTable::manifests.
inline constexpr std::string_view APP_ACL_KEY = "__app-acl__";

// The app's commands, in byte order. The three tarnovel_ ones belong to a sibling app:
// granted here, but no handler of this program answers them.
inline constexpr std::array<std::string_view, 20> APP_COMMANDS = {
    "tarnovel_devtools",     "tarnovel_private_window", "tarnovel_set_options",
    "tts_available",         "tts_speak",               "tts_stop",
    "velto_app_ready",       "velto_gate_open",         "velto_gate_show",
    "velto_open_app_window", "velto_open_window",       "velto_signin_forget",
    "velto_signin_forget_here", "velto_signin_mint",    "velto_signin_share",
    "velto_signin_state",    "velto_update_begin",      "velto_update_chunk",
    "velto_update_install",  "velto_window_ctl"};

// A framework core group and the commands of it that its default set grants.
struct CoreGroup {
  std::string_view name;  // "window": owner key "core:window", command keys "plugin:window|…"
  std::span<const std::string_view> commands;
};

// In the order of the "core" manifest's default set.
extern const std::array<CoreGroup, 9> CORE_GROUPS;

// The capability's origins and window labels. Host names come from the build settings
// VELTO_PANEL_HOST, VELTO_SECOND_HOST and VELTO_SERVICE_DOMAIN.
extern const std::array<std::string_view, 3> REMOTE_ORIGIN_PATTERNS;
inline constexpr std::array<std::string_view, 3> WINDOW_LABEL_GLOBS = {"main", "velto-battle-*",
                                                                      "private-*"};

// "allow-" or "deny-" and the command name with every "_" replaced by "-".
std::string permission_identifier(std::string_view prefix, std::string_view command);

// APP_PERMISSIONS: 40 permissions, an allow- and a deny- one per app command.
fw::PermissionManifest app_permissions();
// "core" (its default set names the nine groups' default sets) and "core:<group>" for each.
std::map<std::string, fw::PermissionManifest> core_manifests();
// ALLOWED_COMMANDS, resolved from the capability through the given manifests: 112 keys, each
// with its own four grants (local, then the three remote origins).
using AllowedCommands = decltype(fw::CommandAccessTable::allowed_commands);
AllowedCommands allowed_commands(
    const std::map<std::string, fw::PermissionManifest>& manifests);
// The whole table as the framework takes it.
fw::CommandAccessTable command_access_table();

}  // namespace context
