#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include <panel/panel.h>

#include "commands.h"

extern char** environ;

namespace shell {

namespace {

base::Result<std::string> own_executable() {
  std::string path(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n < 0) return base::Error(std::strerror(errno));
  if (static_cast<size_t>(n) == path.size()) return base::Error(std::strerror(ENAMETOOLONG));
  path.resize(static_cast<size_t>(n));
  return path;
}

// The shell never waits for its app windows, but a finished one must not stay a zombie.
void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread for it: the child is reaped when this process ends.
  }
}

base::Result<fw::Json> run_open_app_window(fw::CommandCall& call) {
  TRY(auto url, fw::read_string(call, "url"));
  return open_app_window(url, spawn_own_instance);
}

}  // namespace

base::Result<void> spawn_own_instance(const std::string& executable, const std::string& argument) {
  std::string argv0 = executable, arg1 = argument;
  char* argv[] = {argv0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  // No shell: the address is one argument, never a command line.
  const int rc = posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) return base::Error(std::strerror(rc));
  reap_in_background(pid);
  return {};
}

base::Result<fw::Json> open_app_window(std::string_view url, ProcessLauncher launch) {
  auto checked = check_panel_address(url);
  if (!checked) {
    switch (checked.error()) {
      case PanelAddressError::NoPanelAddress: return base::Error(std::string(APP_WINDOW_NO_PANEL));
      case PanelAddressError::BadAddress: return base::Error(std::string(APP_WINDOW_BAD_ADDRESS));
      case PanelAddressError::ForeignHost: return base::Error(std::string(APP_WINDOW_FOREIGN_HOST));
    }
  }
  TRY(auto executable, own_executable());
  TRY_VOID(launch(executable, checked->href()));
  return fw::Json();
}

void velto_open_app_window(fw::CommandCall& call) { answer(call, run_open_app_window(call)); }

}  // namespace shell
