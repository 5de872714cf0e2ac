#include <signin/setup_steps.h>

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include <plenwick/directory.h>
#include <plenwick/operations.h>
#include <signin/watcher.h>

#include "log.h"
#include "ops.h"

namespace signin {

namespace {

// The hand-off begun before the application exists; touched only by the thread that starts
// the shell (and, on a fatal path, the one that aborts it) and by the hand-off thread itself.
struct EarlyHandoff {
  std::string start_url;
  std::atomic<bool> stop{false};
  std::optional<base::Result<std::string, plenwick::HandoffFailure>> outcome;
  std::thread thread;
};

// Never destroyed: the process may end by std::exit while the setup hook has not run.
EarlyHandoff& early_handoff() {
  static auto* early = new EarlyHandoff;
  return *early;
}

}  // namespace

void begin_start_signin(const std::string& start_url) {
  EarlyHandoff& early = early_handoff();
  if (early.thread.joinable() || !plenwick::shared_signin_enabled()) return;
  early.start_url = start_url;
  try {
    early.thread = std::thread([&early] {
      pthread_setname_np(pthread_self(), "velto-handoff");
      early.outcome.emplace(plenwick::run_signin_handoff(early.start_url, &early.stop));
    });
  } catch (const std::exception&) {
    // The setup step then runs the hand-off itself, as it would have without this thread.
  }
}

std::optional<std::string> start_signin_step(const std::string& start_url) {
  EarlyHandoff& early = early_handoff();
  if (early.thread.joinable()) {
    early.thread.join();
    return plenwick::log_handoff_outcome(std::move(*early.outcome));
  }
  if (!plenwick::shared_signin_enabled()) {
    detail::log_line("start: off");
    return std::nullopt;
  }
  return detail::run_start_handoff(start_url);
}

void settle_start_signin() {
  EarlyHandoff& early = early_handoff();
  if (!early.thread.joinable()) return;
  early.stop.store(true);
  early.thread.join();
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
