/*
 * Compares the signed-out stamp in the sign-in directory with a shared watermark and, when the
 * stamp is newer, clears the window's data and sends it back to the start address; a timed loop
 * and a focus hook both run this check.
 */
#include <signin/watcher.h>

#include <thread>

#include <plenwick/directory.h>
#include <url/url.h>

#include "log.h"

namespace signin {

bool check_signed_out_elsewhere(fw::Webview& window, const std::string& start_url) {
  const std::int64_t stamp = plenwick::read_signed_out_at(plenwick::signin_dir());
  // Load, compare, store: two checks that race may both act on one stamp, which only
  // clears the data twice.
  if (stamp > plenwick::SIGNED_OUT_WATERMARK.load()) {
    plenwick::SIGNED_OUT_WATERMARK.store(stamp);
    detail::log_line(SIGNED_OUT_ELSEWHERE_LINE);
    (void)window.clear_browsing_data();
    if (auto parsed = url::parse(start_url)) return window.navigate(parsed->href()).ok();
  }
  // Also reached when the start address does not parse. The result then tells whether the window
  // still answers, and false ends the watch loop.
  return window.current_url().ok();
}

void signin_watch_loop(fw::WebviewPtr window, std::string start_url) {
  for (;;) {
    std::this_thread::sleep_for(WATCH_INTERVAL);
    if (!check_signed_out_elsewhere(*window, start_url)) return;
  }
}

void focus_signout_check_hook(fw::Webview& window, const std::string& start_url,
                              const fw::WindowEvent& event) {
  if (event.kind == fw::WindowEvent::Kind::Focused && event.focused)
    (void)check_signed_out_elsewhere(window, start_url);
}

}  // namespace signin
