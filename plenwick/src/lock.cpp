#include <plenwick/directory.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

namespace plenwick {
namespace {

LockError io_error(int err) { return LockError{LockError::Kind::Io, std::strerror(err)}; }

std::chrono::system_clock::time_point to_time_point(const timespec& ts) {
  using namespace std::chrono;
  return system_clock::time_point(duration_cast<system_clock::duration>(seconds(ts.tv_sec) +
                                                                        nanoseconds(ts.tv_nsec)));
}

// Creates dir with its parents and opens it, checking that it is this user's own real
// directory: with XDG_RUNTIME_DIR unset it lies in the world-writable temporary directory.
// The check is made on the opened directory, and all later work goes through the descriptor,
// so neither a link at the last name (also one spelled with slashes after it) nor one put
// there later can redirect the lock file or the stamp.
base::Result<int, LockError> open_signin_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);  // mode 0777 less the umask
  if (ec) return io_error(ec.value());
  // With slashes after it, open would follow a link at the last name despite O_NOFOLLOW.
  std::string name = dir.native();
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // Our own directory may lack read permission, which the mode change below gives back; the
  // lock needs none (openat and unlinkat take a path-only descriptor).
  const bool path_only = fd < 0 && errno == EACCES;
  if (path_only) fd = ::open(name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return io_error(errno);
  struct stat st {};
  int refused = 0;
  if (::fstat(fd, &st) != 0) refused = errno;
  else if (!S_ISDIR(st.st_mode)) refused = ENOTDIR;
  else if (st.st_uid != ::geteuid()) refused = EPERM;
  if (refused != 0) {
    ::close(fd);
    return io_error(refused);
  }
  // A failure here is harmless. fchmod refuses a path-only descriptor; its name under
  // /proc/self/fd is the opened directory itself.
  if (path_only) (void)::chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), 0700);
  else (void)::fchmod(fd, 0700);
  return fd;
}

}  // namespace

DeviceLock::FileId file_id(const struct stat& st) {
  return DeviceLock::FileId{static_cast<std::uint64_t>(st.st_dev),
                            static_cast<std::uint64_t>(st.st_ino),
                            static_cast<std::int64_t>(st.st_mtim.tv_sec),
                            static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

bool lock_is_stale(std::chrono::system_clock::time_point modified,
                   std::chrono::system_clock::time_point now) {
  if (modified > now) return false;
  return now - modified > DEVICE_LOCK_STALE_AGE;
}

base::Result<DeviceLock, LockError> lock_device(const std::filesystem::path& dir,
                                                std::chrono::milliseconds timeout) {
  auto opened = open_signin_dir(dir);
  if (!opened.ok()) return opened.error();
  const int dir_fd = opened.value();

  const std::string name(DEVICE_LOCK_FILE);
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // O_EXCL also fails on a dangling symbolic link: nothing is ever followed here.
    const int fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      const std::string pid = std::to_string(::getpid()) + "\n";
      (void)!::write(fd, pid.data(), pid.size());  // the lock counts as taken all the same
      struct stat st {};
      const bool known = ::fstat(fd, &st) == 0;
      ::close(fd);
      return DeviceLock(dir / DEVICE_LOCK_FILE, dir_fd,
                        known ? std::optional(file_id(st)) : std::nullopt);
    }
    const int err = errno;
    if (err != EEXIST) {
      ::close(dir_fd);
      return io_error(err);
    }

    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, 0) == 0 &&
        lock_is_stale(to_time_point(st.st_mtim), std::chrono::system_clock::now())) {
      // Stale: take it over at once. A file that cannot be removed is waited on like a
      // fresh one, so this never spins.
      if (::unlinkat(dir_fd, name.c_str(), 0) == 0 || errno == ENOENT) continue;
    }
    if (std::chrono::steady_clock::now() - start >= timeout) {
      ::close(dir_fd);
      return LockError{LockError::Kind::Timeout, {}};
    }
    std::this_thread::sleep_for(DEVICE_LOCK_POLL);
  }
}

void release_device_lock(DeviceLock& lock) {
  if (!lock.m_held) return;
  lock.m_held = false;
  const int dir_fd = lock.m_dir_fd;
  lock.m_dir_fd = -1;
  // Remove the file only while it is still ours: after a stale takeover the file at the
  // path belongs to the next holder.
  const std::string name(DEVICE_LOCK_FILE);
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      (!lock.m_id || *lock.m_id == file_id(st)))
    (void)::unlinkat(dir_fd, name.c_str(), 0);
  ::close(dir_fd);
}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : m_path(std::move(other.m_path)), m_dir_fd(other.m_dir_fd), m_id(other.m_id),
      m_held(other.m_held) {
  other.m_held = false;
  other.m_dir_fd = -1;
}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release_device_lock(*this);
    m_path = std::move(other.m_path);
    m_dir_fd = other.m_dir_fd;
    m_id = other.m_id;
    m_held = other.m_held;
    other.m_held = false;
    other.m_dir_fd = -1;
  }
  return *this;
}

DeviceLock::~DeviceLock() { release_device_lock(*this); }

}  // namespace plenwick
