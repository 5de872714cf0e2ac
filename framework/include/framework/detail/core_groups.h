#pragma once
// The framework's core command groups that need no GTK: "app", "event", "path", and the
// groups this framework does not implement ("image", "menu", "tray", "resources"), which
// answer every command with "Command {} not found". The GTK side adds "window" and
// "webview" itself.

#include <memory>
#include <string_view>

#include <framework/context.h>
#include <framework/detail/events.h>
#include <framework/detail/router.h>

namespace fw::detail {

// The version of this framework, answered by "plugin:app|framework_version".
inline constexpr std::string_view FRAMEWORK_VERSION = "1.0.0";

// "path" is POSIX and lexical. resolve_directory {directory, path?} knows the base names
// Home, Temp, Data, LocalData, Config, Cache, Runtime (XDG rules: an XDG_* variable counts
// only when absolute) and AppData, AppLocalData, AppConfig, AppCache, AppLog (the same
// folders joined with the app identifier; AppLog adds "/logs"); any other name fails.
//
// Registers the groups on the router. The app group copies what it reports from context
// (name and version from package_info, identifier from config); events is the registry that
// "plugin:event|listen" fills and that App::emit reads.
void register_core_groups(Router& router, std::shared_ptr<EventRegistry> events, const AppContext& context);

}  // namespace fw::detail
