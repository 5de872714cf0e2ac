/*
 * Builds the main window and connects what depends on it. The update slot comes first, then the
 * sign-in step, which may replace the address to load, then the window, its media settings and
 * permission policy, and last the sign-in watchers, which need the built window.
 */
#include "setup.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <updater/updater.h>
#include <url/url.h>

#include "init_scripts.h"
#include "locale_rules.h"
#include "media_policy.h"

namespace shell {

namespace {

// Inner sizes of the main window, logical pixels.
constexpr std::pair<double, double> DEFAULT_WINDOW_SIZE{1280, 800};
constexpr std::pair<double, double> MIN_WINDOW_SIZE{480, 360};

// A case-sensitive prefix test that covers both "http" and "https".
bool starts_with_http(const std::string& address) { return address.compare(0, 4, "http") == 0; }

}  // namespace

fw::WindowConfig main_window_config(const std::string& title, const std::string& window_address,
                                    std::string init_script) {
  fw::WindowConfig config;
  config.label = "main";
  if (starts_with_http(window_address)) {
    auto parsed = url::parse(window_address);
    // An address that has the prefix but does not parse ends the process; it does not fall back to
    // the local page.
    if (!parsed) {
      std::fputs("invalid start address\n", stderr);
      std::abort();
    }
    config.content = fw::WindowConfig::Content::Remote;
    config.url = parsed->href();
  } else {
    // An address that is not http(s) as typed (a capital scheme, a leading blank) shows the
    // local page.
    config.content = fw::WindowConfig::Content::Local;
    config.url = "index.html";
  }
  config.title = title;
  config.width = DEFAULT_WINDOW_SIZE.first;
  config.height = DEFAULT_WINDOW_SIZE.second;
  config.min_size = MIN_WINDOW_SIZE;
  config.maximized = true;
  config.visible = true;
  config.resizable = true;
  config.decorated = true;
  config.focused = true;
  config.center = false;
  // Drops reach the page as ordinary web drag-and-drop.
  config.drag_drop_handler = false;
  config.init_scripts = {std::move(init_script)};
  return config;
}

base::Result<void> setup_app(fw::App& app, StartParams params) {
  manage_update_slot(app);

  // The sign-in step's address, if it gives one, is used only for loading. The script, the
  // permission host and the watchers keep the original start address.
  const std::string window_address = start_signin_step(params.start_url).value_or(params.start_url);
  const std::string script = main_window_init_script(params.start_url, boot_language());
  // A failed build returns its error from here, so no policy is attached and no watchers start.
  TRY(auto main_window, app.build_window(main_window_config(params.title, window_address, script)));

  (void)main_window->with_native_webview([](WebKitWebView* web_view) { enable_webrtc_media(web_view); });
  // For other start addresses no policy is connected, and WebKit's own default answers the
  // requests.
  if (starts_with_http(params.start_url)) {
    (void)main_window->with_native_webview([host = permission_host(params.start_url)](WebKitWebView* web_view) {
      // The host was computed when the lambda was created, so this callback does not refer back to
      // params.
      attach_permission_policy(web_view, host);
    });
  }

  start_signin_watchers(main_window, params.start_url);
  return {};
}

}  // namespace shell
