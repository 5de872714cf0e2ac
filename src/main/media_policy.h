#pragma once
// Media settings and the permission-request policy of the main webview.
//
// Main thread only: these touch the WebKit web view.

#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitPermissionRequest WebKitPermissionRequest;

namespace shell {

// The start address's host in the parser's normal form; nullopt when it does not parse or
// has no host.
std::optional<std::string> permission_host(std::string_view start_url);

void enable_webrtc_media(WebKitWebView* web_view);
// Allows location and camera/microphone requests from pages on the trusted host; denies every
// other request. The handler owns the host for the life of the connection.
void attach_permission_policy(WebKitWebView* web_view, std::optional<std::string> host);

enum class PermissionKind { Geolocation, UserMedia, Other };
// The decision, from the web view's current address (null when it has none).
bool permission_allowed(const char* page_uri, const std::optional<std::string>& host, PermissionKind kind);

}  // namespace shell
