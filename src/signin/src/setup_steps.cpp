#include <signin/setup_steps.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include <plenwick/directory.h>
#include <signin/watcher.h>

#include "log.h"
#include "ops.h"

namespace signin {

std::optional<std::string> start_signin_step(const std::string& start_url) {
  if (!plenwick::shared_signin_enabled()) {
    detail::log_line("start: off");
    return std::nullopt;
  }
  return detail::run_start_handoff(start_url);
}

void start_signin_watchers(const fw::WebviewPtr& main_window, const std::string& start_url) {
  if (!plenwick::shared_signin_enabled()) return;
  (void)main_window->on_window_event([window = main_window, start_url](const fw::WindowEvent& event) {
    focus_signout_check_hook(*window, start_url, event);
  });
  try {
    std::thread(signin_watch_loop, main_window, start_url).detach();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    std::abort();
  }
}

}  // namespace signin
