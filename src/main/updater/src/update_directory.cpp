#include <updater/detail/installer.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace shell::detail {
namespace {

base::Error system_error(int err) { return base::Error(std::strerror(err)); }

// mkdir -p for the temporary directory itself; new directories get 0777 less the umask.
base::Result<void> make_parents(const std::string& dir) {
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    const std::string prefix = dir.substr(0, pos);
    if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return system_error(errno);
  }
  return {};
}

}  // namespace

base::Result<int> open_update_directory(std::string& path_out) {
  const char* env = std::getenv("TMPDIR");
  std::string tmp = env && *env ? env : "/tmp";
  while (tmp.size() > 1 && tmp.back() == '/') tmp.pop_back();
  path_out = (tmp == "/" ? "" : tmp) + "/velto-update";

  TRY_VOID(make_parents(tmp));
  // The temporary directory is shared with other users: ours is private, and an existing
  // one must be a real directory of this user, not a link someone planted.
  if (mkdir(path_out.c_str(), 0700) != 0 && errno != EEXIST) return system_error(errno);
  const int fd = open(path_out.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    struct stat st;
    if (lstat(path_out.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return base::Error(std::string(NOT_OWN_DIRECTORY_TEXT));
    return system_error(err);
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    return system_error(err);
  }
  if (st.st_uid != geteuid()) {
    close(fd);
    return base::Error(std::string(NOT_OWN_DIRECTORY_TEXT));
  }
  if ((st.st_mode & 077) != 0) (void)fchmod(fd, 0700);
  return fd;
}

}  // namespace shell::detail
