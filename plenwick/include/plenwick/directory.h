#pragma once
// The sign-in directory shared by the service's desktop applications on this machine: the
// on/off switch, the directory rule, the device lock and the signed-out stamp.
//
// Every function reads the environment, the clocks and the files afresh; nothing is cached.
// All of them may be called from any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <base/result.h>

namespace plenwick {

using namespace std::chrono_literals;

inline constexpr auto DEVICE_LOCK_STALE_AGE = 20s;
inline constexpr auto DEVICE_LOCK_POLL = 40ms;
inline constexpr auto DEVICE_LOCK_TIMEOUT = 3s;

inline constexpr std::string_view DEVICE_LOCK_FILE = "device.lock";
inline constexpr std::string_view SIGNED_OUT_FILE = "signed-out-at";

// False only when VELTO_SHARED_SIGNIN, trimmed, is exactly "0".
bool shared_signin_enabled();

// VELTO_SIGNIN_DIR, else $XDG_RUNTIME_DIR (or the temporary directory) joined with
// "velto-signin-" and home_hash($HOME) in eight hex digits. Creates nothing.
std::filesystem::path signin_dir();

// Low 32 bits of the 64-bit FNV-1a hash of the bytes.
std::uint32_t home_hash(std::string_view bytes);

// Why lock_device did not take the lock. Callers map both to the same failure.
struct LockError {
  enum class Kind { Timeout, Io };
  Kind kind;
  std::string text;  // the system's description, for Io only
};

// A taken device lock. Moving it moves the ownership; it is released when it goes away.
class DeviceLock {
 public:
  // What tells the lock file this guard created from a later one at the same path.
  struct FileId {
    std::uint64_t dev = 0, ino = 0;
    std::int64_t mtime_sec = 0, mtime_nsec = 0;
    bool operator==(const FileId&) const = default;
  };

  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock();

  const std::filesystem::path& path() const { return m_path; }
  bool held() const { return m_held; }
  // The sign-in directory as lock_device checked it, open while the lock is held (else -1).
  // The lock file and the stamp are reached through it, never through the path again.
  int dir_fd() const { return m_dir_fd; }

 private:
  friend base::Result<DeviceLock, LockError> lock_device(const std::filesystem::path&,
                                                         std::chrono::milliseconds);
  friend void release_device_lock(DeviceLock&);
  DeviceLock(std::filesystem::path path, int dir_fd, std::optional<FileId> id)
      : m_path(std::move(path)), m_dir_fd(dir_fd), m_id(id), m_held(true) {}

  std::filesystem::path m_path;
  int m_dir_fd = -1;
  // Identity of the file this guard created: a lock taken over as stale by another holder
  // is a different file, and is never removed by this guard. The modification time is part
  // of it because the successor's file may get the freed inode number.
  std::optional<FileId> m_id;
  bool m_held = false;
};

// Takes the device lock in dir, waiting about `timeout` at most for another holder. Creates
// dir (and its parents) when missing; dir must then be a real directory owned by this user,
// not a symbolic link, however many slashes end the path.
base::Result<DeviceLock, LockError> lock_device(const std::filesystem::path& dir,
                                                std::chrono::milliseconds timeout);

// Gives the lock back: removes the lock file while it is still the one this guard created.
// Runs by itself when the guard goes away; calling it again does nothing.
void release_device_lock(DeviceLock& lock);

// The stale rule: a lock file last modified more than DEVICE_LOCK_STALE_AGE before now (wall
// clock) is stale; one modified in the future never is.
bool lock_is_stale(std::chrono::system_clock::time_point modified,
                   std::chrono::system_clock::time_point now);

// The stamp in dir/signed-out-at, or 0 when missing or unreadable.
std::int64_t read_signed_out_at(const std::filesystem::path& dir);
// The same in the directory that `lock` holds.
std::int64_t read_signed_out_at(const DeviceLock& lock);

// Parses the content of a stamp file: trimmed, an optional sign and decimal digits that fit
// in 64 bits; anything else gives 0.
std::int64_t parse_signed_out_at(std::string_view text);

// Replaces signed-out-at in the directory that `lock` holds with the stamp in decimal and a
// line feed. Never follows a symbolic link at that name. Returns false when the file could
// not be written in full.
bool write_signed_out_at(const DeviceLock& lock, std::int64_t stamp);

// Wall-clock milliseconds since the Unix epoch; 0 before the epoch.
std::int64_t now_ms();

// The last signed-out stamp this process has taken into account. Only load and store
// (sequentially consistent): no read-modify-write by design.
class Watermark {
 public:
  std::int64_t load() const { return m_value.load(std::memory_order_seq_cst); }
  void store(std::int64_t v) { m_value.store(v, std::memory_order_seq_cst); }

 private:
  std::atomic<std::int64_t> m_value{0};
};

extern Watermark SIGNED_OUT_WATERMARK;

}  // namespace plenwick
