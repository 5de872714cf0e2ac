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

namespace detail {
// Whether the main webview gets WebKit's fake camera and microphone, so that a test page's
// user-media request reaches the policy on a machine without devices. Alone in its own
// source file, so that a test build can link a definition of its own.
bool mock_capture_devices();
}  // namespace detail

}  // namespace shell
