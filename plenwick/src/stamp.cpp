#include <plenwick/directory.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include <base/text.h>

namespace plenwick {
namespace {

// Far above any stamp with the white space a peer might put around it.
constexpr size_t SIGNED_OUT_MAX_BYTES = 4096;

}  // namespace

std::int64_t parse_signed_out_at(std::string_view text) {
  if (!base::is_valid_utf8(text)) return 0;
  std::string_view s = base::trim_white_space(text);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  for (char c : s)
    if (c < '0' || c > '9') return 0;
  // Parse with the sign attached so that the smallest value fits.
  std::string digits = negative ? "-" : "";
  digits += s;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

namespace {

// The stamp file at `name`, relative to `at` (a directory descriptor or AT_FDCWD).
std::int64_t read_stamp_at(int at, const char* name) {
  // The directory may lie in the shared temporary directory, made by another user: a FIFO
  // there would block the open (on the main thread, for the focus check) and a device or a
  // huge file would never end the read. Only a small regular file is read.
  const int fd = ::openat(at, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return 0;
  }
  std::string content;
  char buf[256];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return 0;
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
    if (content.size() > SIGNED_OUT_MAX_BYTES) {
      ::close(fd);
      return 0;
    }
  }
  ::close(fd);
  return parse_signed_out_at(content);
}

}  // namespace

std::int64_t read_signed_out_at(const std::filesystem::path& dir) {
  return read_stamp_at(AT_FDCWD, (dir / SIGNED_OUT_FILE).c_str());
}

std::int64_t read_signed_out_at(const DeviceLock& lock) {
  if (lock.dir_fd() < 0) return 0;
  return read_stamp_at(lock.dir_fd(), std::string(SIGNED_OUT_FILE).c_str());
}

bool write_signed_out_at(const DeviceLock& lock, std::int64_t stamp) {
  if (lock.dir_fd() < 0) return false;
  // O_NOFOLLOW: in a shared temporary directory another user could plant a link here.
  const int fd = ::openat(lock.dir_fd(), std::string(SIGNED_OUT_FILE).c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const std::string text = std::to_string(stamp) + "\n";
  size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) { ok = false; break; }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) ok = false;
  return ok;
}

}  // namespace plenwick
