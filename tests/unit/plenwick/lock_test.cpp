// The device lock between processes: several processes take and release it in turns, and a
// lock left by a killed holder is taken over once it is stale.

#include <plenwick/directory.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <sstream>
#include <vector>

#include "test_support.h"

using namespace plenwick;
using namespace std::chrono;

namespace {

void append_line(int fd, const std::string& line) {
  // One write(2) per line on an O_APPEND file: lines of different processes never mix.
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(3);
}

// The body of one contender; its exit status tells the parent what went wrong.
[[noreturn]] void contender(const std::filesystem::path& dir, const std::filesystem::path& log,
                            int rounds) {
  const int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) _exit(2);
  std::minstd_rand rng(static_cast<unsigned>(getpid()));
  for (int i = 0; i < rounds; ++i) {
    const auto start = steady_clock::now();
    auto lock = lock_device(dir, DEVICE_LOCK_TIMEOUT);
    const auto waited = steady_clock::now() - start;
    if (!lock.ok()) _exit(lock.error().kind == LockError::Kind::Timeout ? 4 : 5);
    if (waited > DEVICE_LOCK_TIMEOUT + DEVICE_LOCK_POLL + 100ms) _exit(6);
    const std::string pid = std::to_string(getpid());
    append_line(fd, "enter " + pid + "\n");
    usleep(static_cast<useconds_t>(rng() % 2000));
    append_line(fd, "leave " + pid + "\n");
    // The guard releases here, at the end of the scope; then a short pause, as a real
    // application does between two sign-in operations.
    { auto released = std::move(*lock); }
    usleep(static_cast<useconds_t>(rng() % 20000));
  }
  close(fd);
  _exit(0);
}

}  // namespace

TEST(DeviceLockContention, EightProcessesNeverHoldItTogether) {
  plenwick_test::TempDir tmp;
  const auto dir = tmp.path() / "signin";
  const auto log = tmp.path() / "marks";
  plenwick_test::write_file(log, "");
  constexpr int PROCESSES = 8, ROUNDS = 100;

  std::vector<pid_t> children;
  for (int i = 0; i < PROCESSES; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) contender(dir, log, ROUNDS);
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "contender " << pid << " status " << status;
  }

  std::istringstream marks(plenwick_test::read_file(log));
  std::string kind, pid, holder;
  int enters = 0;
  while (marks >> kind >> pid) {
    if (kind == "enter") {
      EXPECT_TRUE(holder.empty()) << pid << " entered while " << holder << " held the lock";
      holder = pid;
      ++enters;
    } else {
      EXPECT_EQ(holder, pid) << "leave without enter";
      holder.clear();
    }
  }
  EXPECT_EQ(enters, PROCESSES * ROUNDS);
  EXPECT_FALSE(std::filesystem::exists(dir / "device.lock"));
}

TEST(DeviceLockContention, LockOfAKilledHolderIsTakenOverWhenStale) {
  plenwick_test::TempDir tmp;
  const auto dir = tmp.path() / "signin";
  const auto file = dir / "device.lock";

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto lock = lock_device(dir, 0ms);
    if (!lock.ok()) _exit(1);
    pause();  // killed while holding
    _exit(0);
  }
  for (int i = 0; i < 200 && !std::filesystem::exists(file); ++i) usleep(10000);
  ASSERT_TRUE(std::filesystem::exists(file));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);

  // Fresh: the dead holder still blocks.
  auto early = lock_device(dir, 100ms);
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().kind, LockError::Kind::Timeout);

  // Back-date it past the stale age: taken over at once.
  const auto old = system_clock::now() - 21s;
  const auto ns = duration_cast<nanoseconds>(old.time_since_epoch()).count();
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ns / 1000000000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ns % 1000000000);
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  const auto start = steady_clock::now();
  auto lock = lock_device(dir, DEVICE_LOCK_TIMEOUT);
  ASSERT_TRUE(lock.ok());
  EXPECT_LT(steady_clock::now() - start, DEVICE_LOCK_POLL);
  EXPECT_EQ(plenwick_test::read_file(file), std::to_string(getpid()) + "\n");
}
