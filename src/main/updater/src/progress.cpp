/*
 * Emits update progress as one event with three fields, and ends the process after an install, by
 * a requested exit if that is accepted or else directly.
 */
#include <updater/detail/installer.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace shell {

base::Result<void> emit_update_progress(fw::App& app, const UpdateProgress& progress) {
  fw::Json payload = fw::Json::object();
  payload["received"] = progress.received;
  payload["total"] = progress.total;
  payload["percent"] = progress.percent;
  return app.emit(std::string(UPDATE_PROGRESS_EVENT), payload);
}

void exit_after_install(fw::AppPtr app) {
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  if (app && app->request_exit(0)) return;
  // The event loop is gone: clean up and end here.
  if (app) app->cleanup_before_exit();
  // _exit runs no atexit handlers and flushes no stdio buffers, so pending output is written here
  // first.
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace shell
