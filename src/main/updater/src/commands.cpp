#include <updater/updater.h>

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>

#include <base/text.h>
#include <updater/detail/base64.h>
#include <updater/detail/installer.h>

extern char** environ;

namespace shell {
namespace {

base::Error system_error(int err) { return base::Error(std::strerror(err)); }

// Holds the slot's lock; an exception that leaves the holder poisons the slot for good.
class SlotLock {
 public:
  explicit SlotLock(UpdateSlot& slot) : m_slot(slot), m_lock(slot.mutex), m_exceptions(std::uncaught_exceptions()) {}
  ~SlotLock() {
    if (std::uncaught_exceptions() > m_exceptions) m_slot.poisoned = true;
  }
  bool poisoned() const { return m_slot.poisoned; }
  std::optional<PendingDownload>& pending() { return m_slot.pending; }

 private:
  UpdateSlot& m_slot;
  std::unique_lock<std::mutex> m_lock;
  int m_exceptions;
};

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// Opens the pending file without following links, relative to its directory, which must
// still be this user's.
base::Result<int> open_pending(const std::string& path, int flags) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = path.substr(slash + 1);
  Fd dfd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dfd.fd < 0) return system_error(errno);
  struct stat st;
  if (fstat(dfd.fd, &st) != 0) return system_error(errno);
  if (st.st_uid != geteuid()) return base::Error(std::string(NOT_OWN_DIRECTORY_TEXT));
  const int fd = openat(dfd.fd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return system_error(errno);
  return fd;
}

base::Result<void> write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
  }
}

// Runs the very file that was verified, through its descriptor: no rename between the
// check and the start can put another file in its place.
base::Result<void> start_verified_file(int exe_fd, const std::string& path, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Fd null_fd(open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (null_fd.fd < 0) return system_error(errno);
  int report[2];  // the child's exec failure, as an errno; closed by a successful exec
  if (pipe2(report, O_CLOEXEC) != 0) return system_error(errno);

  const pid_t pid = fork();
  if (pid < 0) {
    const int err = errno;
    close(report[0]);
    close(report[1]);
    return system_error(err);
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    sigset_t empty;
    sigemptyset(&empty);
    sigprocmask(SIG_SETMASK, &empty, nullptr);
    signal(SIGPIPE, SIG_DFL);
    dup2(null_fd.fd, 1);
    dup2(null_fd.fd, 2);
    // A script is read by its interpreter through /dev/fd/N, so the descriptor must survive.
    fcntl(exe_fd, F_SETFD, 0);
    fexecve(exe_fd, argv.data(), environ);
    const int err = errno;
    (void)!write(report[1], &err, sizeof err);
    _exit(127);
  }
  close(report[1]);
  int err = 0;
  ssize_t n;
  while ((n = read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return system_error(err);
  }
  reap_in_background(pid);
  return {};
}

base::Result<void> start_by_opener(const std::string& path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  const int err = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return system_error(err);
  reap_in_background(pid);
  return {};
}

// A download's pieces pass through the heap a few MiB at a time, several copies of each. Once
// glibc has raised its threshold for mapping large blocks past their size, it keeps the freed
// pieces in the heap; give that memory back when a download is complete or replaced.
void release_freed_heap() { malloc_trim(0); }

std::string final_component_lower(const std::string& path) {
  return base::ascii_lowercase(std::string_view(path).substr(path.rfind('/') + 1));
}

}  // namespace

std::shared_ptr<UpdateSlot> make_update_slot() { return std::make_shared<UpdateSlot>(); }

void manage_update_slot(fw::App& app) { app.state().manage(make_update_slot()); }

void velto_update_begin(fw::CommandCall& call) {
  auto slot = fw::read_state<UpdateSlot>(call);
  if (!slot) return call.reply.reject(slot.error().text);
  auto filename = fw::read_string(call, "filename");
  if (!filename) return call.reply.reject(filename.error().text);
  auto total = fw::read_optional_u64(call, "total");
  if (!total) return call.reply.reject(total.error().text);
  auto signature = fw::read_optional_string(call, "signature");
  if (!signature) return call.reply.reject(signature.error().text);

  auto name = sanitize_installer_name(*filename);
  if (!name) return call.reply.reject(name.error().text);
  std::string dir_path;
  auto dir = detail::open_update_directory(dir_path);
  if (!dir) return call.reply.reject(dir.error().text);
  Fd dfd(*dir);
  // The name is plain ASCII without separators, so it stays inside the directory. A fresh
  // file rather than a truncated one: an old file there may be another user's, or be held
  // open for writing by someone who could reach it before the directory was made private.
  if (unlinkat(dfd.fd, name->c_str(), 0) != 0 && errno != ENOENT) return call.reply.reject(std::strerror(errno));
  const int fd = openat(dfd.fd, name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return call.reply.reject(std::strerror(errno));
  close(fd);

  std::string path = dir_path + "/" + *name;
  bool replaced = false;
  {
    SlotLock lock(**slot);
    if (lock.poisoned()) return call.reply.reject(std::string(STATE_POISONED_TEXT));
    replaced = lock.pending().has_value();
    lock.pending() = PendingDownload{path, total->value_or(0), 0, std::move(*signature)};
  }
  if (replaced) release_freed_heap();
  call.reply.resolve(path);
}

namespace {

// Decodes and appends one piece; the piece's copies end with this call.
base::Result<UpdateProgress> append_piece(fw::CommandCall& call, UpdateSlot& slot) {
  auto data = fw::read_string(call, "data");
  if (!data) return data.error();
  auto bytes = detail::decode_base64(*data);
  if (!bytes) return base::Error(std::string(BAD_BASE64_TEXT));
  SlotLock lock(slot);
  if (lock.poisoned()) return base::Error(std::string(STATE_POISONED_TEXT));
  if (!lock.pending()) return base::Error(std::string(NO_DOWNLOAD_TEXT));
  PendingDownload& pending = *lock.pending();
  auto fd = open_pending(pending.path, O_WRONLY | O_APPEND);
  if (!fd) return fd.error();
  Fd file(*fd);
  if (auto w = write_all(file.fd, bytes->data(), bytes->size()); !w) return w.error();
  pending.received += bytes->size();
  return UpdateProgress{pending.received, pending.total, update_percent(pending.received, pending.total)};
}

}  // namespace

void velto_update_chunk(fw::CommandCall& call) {
  auto slot = fw::read_state<UpdateSlot>(call);
  if (!slot) return call.reply.reject(slot.error().text);
  auto progress = append_piece(call, **slot);
  if (!progress) return call.reply.reject(progress.error().text);
  if (progress->total != 0 && progress->received >= progress->total) {
    call.payload = fw::Json();  // the piece's text, before the heap is trimmed
    release_freed_heap();
  }
  if (call.app) (void)emit_update_progress(*call.app, *progress);
  call.reply.resolve(progress->received);
}

void velto_update_install(fw::CommandCall& call) { detail::install_with_key(call, detail::compiled_update_key()); }

namespace detail {

void install_with_key(fw::CommandCall& call, std::string_view public_key_b64) {
  auto slot = fw::read_state<UpdateSlot>(call);
  if (!slot) return call.reply.reject(slot.error().text);
  PendingDownload pending;
  {
    SlotLock lock(**slot);
    if (lock.poisoned()) return call.reply.reject(std::string(STATE_POISONED_TEXT));
    if (!lock.pending()) return call.reply.reject(std::string(NO_DOWNLOAD_TEXT));
    pending = *lock.pending();
  }
  // Whatever comes of it, no more pieces are expected.
  release_freed_heap();

  auto fd = open_pending(pending.path, O_RDONLY);
  if (!fd) return call.reply.reject(std::string(INCOMPLETE_TEXT));
  Fd file(*fd);
  struct stat st;
  if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0 ||
      static_cast<uint64_t>(st.st_size) != pending.received)
    return call.reply.reject(std::string(INCOMPLETE_TEXT));
  if (pending.total != 0 && pending.total != pending.received) return call.reply.reject(std::string(SIZE_MISMATCH_TEXT));
  if (auto v = verify_installer(file.fd, pending.received, pending.signature.value_or(""), public_key_b64); !v)
    return call.reply.reject(v.error().text);

  const std::string kind = final_component_lower(pending.path);
  base::Result<void> started;
  if (kind.ends_with(".exe") || kind.ends_with(".msi")) {
    started = start_verified_file(file.fd, pending.path, {"/S", "/UPDATE", "/R"});
  } else if (kind.ends_with(".appimage")) {
    (void)fchmod(file.fd, 0755);
    started = start_verified_file(file.fd, pending.path, {});
  } else {
    // The opener takes a path, not a descriptor: the private directory is what keeps the
    // file in place until the package tool has read it.
    started = start_by_opener(pending.path);
  }
  if (!started) return call.reply.reject("Failed to start installer: " + started.error().text);

  try {
    std::thread(exit_after_install, call.app).detach();
  } catch (const std::system_error&) {
    // The installer already runs: leave at once rather than keep the old shell alive.
    if (call.app) (void)call.app->request_exit(0);
  }
  call.reply.resolve(pending.path);
}

}  // namespace detail
}  // namespace shell
