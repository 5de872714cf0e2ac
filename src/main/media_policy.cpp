/*
 * Turns on WebRTC and media streams for a web view and answers its permission requests. Attaching
 * the policy stores the trusted host with the signal connection; each later request is then
 * classified by kind and judged against the page address of that moment, so navigating elsewhere
 * changes the answer.
 */
#include "media_policy.h"

#include <webkit2/webkit2.h>

#include <url/url.h>

namespace shell {

namespace {

PermissionKind kind_of(WebKitPermissionRequest* request) {
  const GType type = G_OBJECT_TYPE(request);
  if (g_type_is_a(type, webkit_geolocation_permission_request_get_type())) return PermissionKind::Geolocation;
  if (g_type_is_a(type, webkit_user_media_permission_request_get_type())) return PermissionKind::UserMedia;
  return PermissionKind::Other;
}

gboolean permission_request_policy(WebKitWebView* web_view, WebKitPermissionRequest* request, gpointer data) {
  const auto* host = static_cast<const std::optional<std::string>*>(data);
  if (permission_allowed(webkit_web_view_get_uri(web_view), *host, kind_of(request)))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  // TRUE marks the request as handled, so WebKit does not go on to its default handling after the
  // decision above.
  return TRUE;
}

// GLib calls this when the connection's closure is destroyed, which frees the copy allocated in
// attach_permission_policy.
void release_host(gpointer data, GClosure*) { delete static_cast<std::optional<std::string>*>(data); }

}  // namespace

std::optional<std::string> permission_host(std::string_view start_url) {
  auto parsed = url::parse(start_url);
  if (!parsed) return std::nullopt;
  return parsed->host();
}

bool permission_allowed(const char* page_uri, const std::optional<std::string>& host, PermissionKind kind) {
  // A missing host denies everything, so a start address without a usable host grants nothing.
  if (!page_uri || !host) return false;
  auto page = url::parse(page_uri);
  if (!page || !page->host()) return false;
  // The whole host must be equal: with host "a.example", a page on "b.a.example" is denied.
  if (*page->host() != *host) return false;
  return kind == PermissionKind::Geolocation || kind == PermissionKind::UserMedia;
}

void enable_webrtc_media(WebKitWebView* web_view) {
  WebKitSettings* settings = webkit_web_view_get_settings(web_view);
  if (!settings) return;
  webkit_settings_set_enable_webrtc(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  if (detail::mock_capture_devices()) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
}

void attach_permission_policy(WebKitWebView* web_view, std::optional<std::string> host) {
  g_signal_connect_data(web_view, "permission-request", G_CALLBACK(permission_request_policy),
                        new std::optional<std::string>(std::move(host)), release_host, GConnectFlags(0));
}

}  // namespace shell
