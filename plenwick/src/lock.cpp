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

// Creates dir with its parents and checks that it is this user's own real directory: with
// XDG_RUNTIME_DIR unset it lies in the world-writable temporary directory.
base::Result<void, LockError> prepare_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);  // mode 0777 less the umask
  if (ec) return io_error(ec.value());
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return io_error(errno);
  if (!S_ISDIR(st.st_mode)) return io_error(S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR);
  if (st.st_uid != ::geteuid()) return io_error(EPERM);
  (void)::chmod(dir.c_str(), 0700);  // a failure here is harmless
  return {};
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
  if (auto prepared = prepare_dir(dir); !prepared) return prepared.error();

  const std::filesystem::path path = dir / DEVICE_LOCK_FILE;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // O_EXCL also fails on a dangling symbolic link: nothing is ever followed here.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      const std::string pid = std::to_string(::getpid()) + "\n";
      (void)!::write(fd, pid.data(), pid.size());  // the lock counts as taken all the same
      struct stat st {};
      const bool known = ::fstat(fd, &st) == 0;
      ::close(fd);
      return DeviceLock(path, known ? std::optional(file_id(st)) : std::nullopt);
    }
    if (errno != EEXIST) return io_error(errno);

    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 &&
        lock_is_stale(to_time_point(st.st_mtim), std::chrono::system_clock::now())) {
      // Stale: take it over at once. A file that cannot be removed is waited on like a
      // fresh one, so this never spins.
      if (::unlink(path.c_str()) == 0 || errno == ENOENT) continue;
    }
    if (std::chrono::steady_clock::now() - start >= timeout)
      return LockError{LockError::Kind::Timeout, {}};
    std::this_thread::sleep_for(DEVICE_LOCK_POLL);
  }
}

void release_device_lock(DeviceLock& lock) {
  if (!lock.m_held) return;
  lock.m_held = false;
  // Remove the file only while it is still ours: after a stale takeover the file at the
  // path belongs to the next holder.
  struct stat st {};
  if (::lstat(lock.m_path.c_str(), &st) != 0) return;
  if (!lock.m_id || *lock.m_id == file_id(st)) (void)::unlink(lock.m_path.c_str());
}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : m_path(std::move(other.m_path)), m_id(other.m_id), m_held(other.m_held) {
  other.m_held = false;
}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release_device_lock(*this);
    m_path = std::move(other.m_path);
    m_id = other.m_id;
    m_held = other.m_held;
    other.m_held = false;
  }
  return *this;
}

DeviceLock::~DeviceLock() { release_device_lock(*this); }

}  // namespace plenwick
