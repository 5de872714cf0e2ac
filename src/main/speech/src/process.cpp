#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace shell::detail {
namespace {

// posix_spawn attributes and file actions, released on every path.
struct Spawn {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  Spawn(Output output) {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    if (output == Output::Null) {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    // The child starts with a clean signal state whatever the event loop blocked.
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~Spawn() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

int spawn(const std::vector<std::string>& args, Output output, pid_t& pid) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Spawn s(output);
  return posix_spawnp(&pid, argv[0], &s.actions, &s.attr, argv.data(), environ);
}

// Waits for pid until the deadline; true when it ended (status filled in).
bool wait_until(pid_t pid, int& status, std::chrono::steady_clock::time_point deadline) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) {
      // Reaped elsewhere: nothing to wait for, and no status to trust.
      if (pidfd >= 0) close(pidfd);
      status = -1;
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      if (pidfd >= 0) close(pidfd);
      return false;
    }
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      poll(&p, 1, static_cast<int>(left.count()));
    } else {
      usleep(2000);
    }
  }
  if (pidfd >= 0) close(pidfd);
  return true;
}

}  // namespace

std::optional<int> run_bounded(const std::vector<std::string>& argv, Output output, std::chrono::milliseconds limit) {
  pid_t pid = 0;
  if (spawn(argv, output, pid) != 0) return std::nullopt;
  int status = 0;
  if (!wait_until(pid, status, std::chrono::steady_clock::now() + limit)) {
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::nullopt;
  }
  if (status == -1 || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

base::Result<void> start_unwaited(const std::vector<std::string>& argv, Output output) {
  pid_t pid = 0;
  if (const int err = spawn(argv, output, pid); err != 0) return base::Error(std::strerror(err));
  try {
    std::thread([pid] {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread for the reaper: the finished process stays a zombie until the shell ends.
  }
  return {};
}

}  // namespace shell::detail
