// The device lock in one process: creation, release, the stale rule and the time-out.

#include <plenwick/directory.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"

using namespace plenwick;
using namespace std::chrono;
using plenwick_test::TempDir;

namespace {

// Sets the lock file's modification time to `age` before now (negative: in the future).
void age_file(const std::filesystem::path& path, nanoseconds age) {
  const auto t = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()) - age;
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(t.count() / 1000000000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(t.count() % 1000000000);
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace

TEST(LockStaleRule, Table) {
  const auto now = system_clock::now();
  EXPECT_FALSE(lock_is_stale(now - 20s, now));
  EXPECT_TRUE(lock_is_stale(now - 20s - 1ns, now));
  EXPECT_FALSE(lock_is_stale(now - 5s, now));
  EXPECT_FALSE(lock_is_stale(now, now));
  EXPECT_FALSE(lock_is_stale(now + 1h, now));
  EXPECT_TRUE(lock_is_stale(now - 1h, now));
}

TEST(DeviceLockTest, TakesAndReleases) {
  TempDir tmp;
  const auto dir = tmp.path() / "a" / "b";
  const auto file = dir / "device.lock";
  {
    auto lock = lock_device(dir, 0ms);
    ASSERT_TRUE(lock.ok());
    EXPECT_TRUE(lock->held());
    EXPECT_EQ(lock->path(), file);
    EXPECT_EQ(plenwick_test::read_file(file), std::to_string(getpid()) + "\n");
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The process's own second attempt waits like any other.
    auto second = lock_device(dir, 0ms);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().kind, LockError::Kind::Timeout);

    release_device_lock(*lock);
    EXPECT_FALSE(lock->held());
    EXPECT_FALSE(std::filesystem::exists(file));
    // A released guard removes nothing later, not even a new holder's file.
    plenwick_test::write_file(file, "1\n");
    release_device_lock(*lock);
  }
  EXPECT_TRUE(std::filesystem::exists(file));
}

TEST(DeviceLockTest, FreshLockTimesOutAfterAboutTheTimeout) {
  TempDir tmp;
  plenwick_test::write_file(tmp.path() / "device.lock", "1\n");
  const auto start = steady_clock::now();
  auto lock = lock_device(tmp.path(), 300ms);
  const auto took = steady_clock::now() - start;
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error().kind, LockError::Kind::Timeout);
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 300ms + DEVICE_LOCK_POLL + 200ms);
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "device.lock"));
}

TEST(DeviceLockTest, StaleLockIsTakenOverAtOnce) {
  TempDir tmp;
  const auto file = tmp.path() / "device.lock";
  plenwick_test::write_file(file, "1\n");
  age_file(file, 20s + 50ms);
  const auto start = steady_clock::now();
  auto lock = lock_device(tmp.path(), 0ms);
  ASSERT_TRUE(lock.ok());
  EXPECT_LT(steady_clock::now() - start, DEVICE_LOCK_POLL);
  EXPECT_EQ(plenwick_test::read_file(file), std::to_string(getpid()) + "\n");
}

TEST(DeviceLockTest, FutureOrYoungLockIsNeverStale) {
  for (nanoseconds age : {nanoseconds(-1h), nanoseconds(19s)}) {
    TempDir tmp;
    const auto file = tmp.path() / "device.lock";
    plenwick_test::write_file(file, "1\n");
    age_file(file, age);
    auto lock = lock_device(tmp.path(), 100ms);
    ASSERT_FALSE(lock.ok());
    EXPECT_EQ(lock.error().kind, LockError::Kind::Timeout);
  }
}

TEST(DeviceLockTest, ReleaseLeavesASuccessorsLock) {
  TempDir tmp;
  const auto file = tmp.path() / "device.lock";
  auto lock = lock_device(tmp.path(), 0ms);
  ASSERT_TRUE(lock.ok());
  // Another holder took the lock over as stale (20 s later in life) and created its own
  // file, which may well reuse the inode number.
  ASSERT_EQ(unlink(file.c_str()), 0);
  usleep(20000);
  plenwick_test::write_file(file, "424242\n");
  release_device_lock(*lock);
  EXPECT_FALSE(lock->held());
  EXPECT_EQ(plenwick_test::read_file(file), "424242\n");
}

TEST(DeviceLockTest, DirectoryErrorsAreIo) {
  TempDir tmp;
  // A regular file where the directory should be.
  plenwick_test::write_file(tmp.path() / "file", "x");
  auto a = lock_device(tmp.path() / "file", 0ms);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().kind, LockError::Kind::Io);
  EXPECT_FALSE(a.error().text.empty());
}

// The directory is checked as it is, not as the path is spelled: a link at its last name is
// refused with or without slashes after it, while a real directory may carry them.
TEST(DeviceLockTest, DirectoryIsCheckedItselfHoweverSpelled) {
  TempDir tmp;
  const auto real = tmp.path() / "real";
  std::filesystem::create_directory(real);
  std::filesystem::create_directory_symlink(real, tmp.path() / "link");
  std::filesystem::create_directory_symlink(tmp.path() / "gone", tmp.path() / "dangling");
  const std::pair<std::string, bool> cases[] = {
      {"link", false}, {"link/", false}, {"link//", false}, {"link///", false},
      {"dangling", false}, {"dangling/", false},
      {"real", true}, {"real/", true}, {"real//", true}, {"link/../real/", true},
  };
  for (const auto& [spelling, taken] : cases) {
    SCOPED_TRACE(spelling);
    auto lock = lock_device(tmp.path().string() + "/" + spelling, 0ms);
    EXPECT_EQ(lock.ok(), taken);
    EXPECT_EQ(std::filesystem::exists(real / "device.lock"), taken);
    if (!lock.ok()) {
      EXPECT_EQ(lock.error().kind, LockError::Kind::Io);
      EXPECT_FALSE(lock.error().text.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "gone"));
  }
  EXPECT_FALSE(std::filesystem::exists(real / "device.lock"));
}

// "/" and its longer spellings name the root directory, which is a directory of its own: run
// in a child whose root is a fresh directory of this user.
TEST(DeviceLockTest, RootDirectoryHoweverSpelled) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change the root directory";
  for (const char* spelling : {"/", "//", "///"}) {
    SCOPED_TRACE(spelling);
    TempDir root;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (chroot(root.path().c_str()) != 0 || chdir("/") != 0) _exit(2);
      auto lock = lock_device(spelling, 0ms);
      if (!lock.ok()) _exit(3);
      if (access("/device.lock", F_OK) != 0) _exit(4);
      release_device_lock(*lock);
      _exit(access("/device.lock", F_OK) == 0 ? 5 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// Our own directory without read permission is still ours: its mode is set to 0700 as for
// any other, and the lock is taken.
TEST(DeviceLockTest, OwnDirectoryWithoutReadPermission) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir tmp;
  ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
  const auto dir = tmp.path() / "signin";
  ASSERT_EQ(mkdir(dir.c_str(), 0300), 0);
  ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0300), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    auto lock = lock_device(dir, 0ms);
    if (!lock.ok()) _exit(3);
    if (access((dir / "device.lock").c_str(), F_OK) != 0) _exit(4);
    release_device_lock(*lock);
    _exit(access((dir / "device.lock").c_str(), F_OK) == 0 ? 5 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Once checked, the directory is used through what was opened: a link put in its place
// while the lock is held changes nothing.
TEST(DeviceLockTest, HeldLockStaysWithTheCheckedDirectory) {
  TempDir tmp;
  const auto dir = tmp.path() / "signin";
  const auto moved = tmp.path() / "moved";
  const auto elsewhere = tmp.path() / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  auto lock = lock_device(dir, 0ms);
  ASSERT_TRUE(lock.ok());
  std::filesystem::rename(dir, moved);
  std::filesystem::create_directory_symlink(elsewhere, dir);
  plenwick_test::write_file(elsewhere / "device.lock", "424242\n");
  plenwick_test::write_file(elsewhere / "signed-out-at", "7\n");

  EXPECT_EQ(read_signed_out_at(*lock), 0);
  ASSERT_TRUE(write_signed_out_at(*lock, 42));
  EXPECT_EQ(plenwick_test::read_file(moved / "signed-out-at"), "42\n");
  release_device_lock(*lock);
  EXPECT_FALSE(std::filesystem::exists(moved / "device.lock"));
  EXPECT_EQ(plenwick_test::read_file(elsewhere / "device.lock"), "424242\n");
  EXPECT_EQ(plenwick_test::read_file(elsewhere / "signed-out-at"), "7\n");
}

// The guard holds the directory open; every way out of lock_device and every release closes it.
TEST(DeviceLockTest, LeavesNoDescriptorOpen) {
  auto open_fds = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator{});
  };
  TempDir tmp;
  std::filesystem::create_directory_symlink(tmp.path(), tmp.path() / "link");
  const auto theirs = tmp.path() / "theirs";
  std::filesystem::create_directory(theirs);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  }
  const auto before = open_fds();
  for (int i = 0; i < 3; ++i) {
    auto taken = lock_device(tmp.path(), 0ms);
    ASSERT_TRUE(taken.ok());
    EXPECT_FALSE(lock_device(tmp.path(), 0ms).ok());            // Timeout
    EXPECT_FALSE(lock_device(tmp.path() / "link/", 0ms).ok());  // Io: a link
    if (root) {
      EXPECT_FALSE(lock_device(theirs, 0ms).ok());  // Io: opened, but not ours
    }
    auto moved = std::move(*taken);
    release_device_lock(moved);
  }
  EXPECT_EQ(open_fds(), before);
}

TEST(DeviceLockTest, DirectoryOfAnotherUserIsIo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
  TempDir tmp;
  const auto dir = tmp.path() / "theirs";
  std::filesystem::create_directory(dir);
  ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
  auto lock = lock_device(dir, 0ms);
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error().kind, LockError::Kind::Io);
  EXPECT_FALSE(std::filesystem::exists(dir / "device.lock"));
}
