// The updater commands with a small fake application, in a private TMPDIR, with a key pair
// of the test's own.
#include <updater/updater.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <framework_fakes.h>
#include <openssl/evp.h>
#include <updater/detail/installer.h>

namespace fs = std::filesystem;
using namespace shell;

namespace {

// An application without windows that records events and exit requests. The mutex is there because
// the exit request arrives some time after install has answered, while the test is polling
// exit_codes.
class FakeApp : public fw::App {
 public:
  fw::WebviewPtr get_window(const std::string&) override { return nullptr; }
  base::Result<fw::WebviewPtr> build_window(fw::WindowConfig) override { return base::Error("no windows"); }
  base::Result<void> emit(const std::string& event, const fw::Json& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(event, payload.dump());
    return {};
  }
  base::Result<void> request_exit(int code) override {
    std::lock_guard lock(mutex);
    // The code and the time are stored before loop_gone is looked at, so a refused request leaves
    // a record too.
    exit_codes.push_back(code);
    exit_requested_at = std::chrono::steady_clock::now();
    if (loop_gone) return base::Error("event loop gone");
    return {};
  }
  void cleanup_before_exit() override { cleaned_up = true; }
  fw::StateRegistry& state() override { return registry; }
  fw::TaskRuntime& runtime() override { return tasks; }

  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<int> exit_codes;
  std::chrono::steady_clock::time_point exit_requested_at;
  bool loop_gone = false;
  bool cleaned_up = false;
  fw::StateRegistry registry;
  // Declared last and so destroyed first, while the mutex, the vectors and the registry that a
  // task may still touch exist.
  fw::TaskRuntime tasks{1, 1};
};

using test_fakes::Answer;

// EVP_EncodeBlock writes four characters for each started group of three bytes and then a zero
// byte, hence the + 1. It returns the length without that zero, and resize cuts to it: 5 bytes
// need a buffer of 4 * 2 + 1 = 9 and give 8 characters.
std::string b64(const uint8_t* p, size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  out.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), p, static_cast<int>(n)));
  return out;
}
std::string b64(const std::string& s) { return b64(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// Every instance generates a new Ed25519 pair and frees it at the end, so two instances never
// verify each other's signatures; the "another key's" case below relies on that.
struct KeyPair {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  ~KeyPair() { EVP_PKEY_free(key); }
  std::string public_b64() const {
    uint8_t raw[32];
    // Goes in as the room in raw and comes back as the length written, 32 for Ed25519.
    size_t n = sizeof raw;
    EVP_PKEY_get_raw_public_key(key, raw, &n);
    return b64(raw, n);
  }
  std::string sign_b64(const std::string& message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 does its own hashing, so no digest is named here and the message is signed in one
    // call, not in updates.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    uint8_t sig[64];
    size_t n = sizeof sig;
    EVP_DigestSign(ctx, sig, &n, reinterpret_cast<const uint8_t*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return b64(sig, n);
  }
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives each test its own directory, application, update slot and key pair. TMPDIR points into
// that directory, so whatever the commands write stays under m_tmp and goes away with it. The
// helpers begin, chunk and install run one command each and hand back its reply.
class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/updater-test-XXXXXX";
    m_tmp = mkdtemp(tmpl);
    setenv("TMPDIR", (m_tmp / "tmp").c_str(), 1);  // missing: begin makes it
    m_app = std::make_shared<FakeApp>();
    // The commands find their download through the application's state, so the slot has to be
    // registered before the first of them runs.
    manage_update_slot(*m_app);
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    fs::remove_all(m_tmp);
  }

  Answer call(void (*command)(fw::CommandCall&), const std::string& name, fw::Json args = fw::Json::object()) {
    return call_with([command](fw::CommandCall& c) { command(c); }, name, std::move(args));
  }
  template <class F>
  Answer call_with(F&& run, const std::string& name, fw::Json args) {
    // Shared with the reply closure, so a reply kept beyond this call would still write to live
    // memory. Nothing waits here: the command must answer before run returns, and if it does not,
    // the check below fails and the caller gets a default Answer, not ok and with empty text.
    auto answer = std::make_shared<std::optional<Answer>>();
    fw::CommandCall c;
    c.name = name;
    c.payload = std::move(args);
    c.app = m_app;
    c.reply = fw::Reply([answer](bool ok, std::string text) { *answer = Answer{ok, std::move(text)}; });
    run(c);
    EXPECT_TRUE(answer->has_value()) << name << " answered inside the call";
    return answer->value_or(Answer{});
  }
  Answer begin(fw::Json args) { return call(velto_update_begin, "velto_update_begin", std::move(args)); }
  Answer chunk(const std::string& data) { return call(velto_update_chunk, "velto_update_chunk", {{"data", data}}); }
  // Goes through install_with_key so that the test can choose the public key; velto_update_install
  // takes no key from its caller.
  Answer install(const std::string& key) {
    return call_with([&](fw::CommandCall& c) { detail::install_with_key(c, key); }, "velto_update_install",
                     fw::Json::object());
  }

  fs::path update_dir() const { return m_tmp / "tmp" / "velto-update"; }
  std::string quoted(const fs::path& p) const { return "\"" + p.string() + "\""; }

  // A script installer that records its arguments and that it ran.
  std::string recorder() const {
    // Writes "ran" and then one argument per line, so a start without arguments leaves exactly
    // "ran\n".
    return "#!/bin/sh\nprintf '%s\\n' ran \"$@\" > " + (m_tmp / "ran").string() + "\n";
  }
  void send(const std::string& bytes) {
    // Each slice is encoded by itself. A full one is 16 groups and 2 bytes over, so its 68
    // characters end in "=", and padding turns up in the middle of the download. A failed ASSERT
    // leaves only this helper; the calling test goes on.
    for (size_t i = 0; i < bytes.size(); i += 50) ASSERT_TRUE(chunk(b64(bytes.substr(i, 50))).ok);
  }

  fs::path m_tmp;
  std::shared_ptr<FakeApp> m_app;
  KeyPair m_keys;
};

TEST_F(Updater, BeginMakesAPrivateDirectoryAndAnEmptyFile) {
  auto a = begin({{"filename", "C:\\Downloads\\Setup 1.2.exe"}, {"total", 10}});
  ASSERT_TRUE(a.ok) << a.text;
  // The reply is the path as a JSON string, hence the quotes. The Windows directories are cut off
  // and the space is dropped from the name.
  EXPECT_EQ(a.text, quoted(update_dir() / "Setup1.2.exe"));
  EXPECT_EQ(fs::file_size(update_dir() / "Setup1.2.exe"), 0u);
  struct stat st;
  ASSERT_EQ(lstat(update_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The same name again empties the same file; the file of an earlier name stays.
  ASSERT_TRUE(chunk(b64("abc")).ok);
  // Starting another name changes the pending download but must not touch the three bytes already
  // written under the first one.
  ASSERT_TRUE(begin({{"filename", "other.deb"}}).ok);
  EXPECT_EQ(fs::file_size(update_dir() / "Setup1.2.exe"), 3u);
  ASSERT_TRUE(begin({{"filename", "Setup1.2.exe"}}).ok);
  EXPECT_EQ(fs::file_size(update_dir() / "Setup1.2.exe"), 0u);
}

TEST_F(Updater, HostileNamesStayInsideTheDirectory) {
  const std::string names[] = {"../../../escape.deb", "/etc/passwd.deb", "..\\..\\x.msi", "a\nb\x01/../c.exe",
                               std::string(10000, 'x') + ".deb", "....", ".\\.\\", std::string(5000, '/') + "y.deb"};
  // Replies are ignored because some of these names are refused and others are cut down to
  // something harmless; what counts is which files exist afterwards.
  for (const auto& n : names) (void)begin({{"filename", n}});
  std::vector<std::string> made;
  // The walk starts two levels above the installer files, so one that climbed out by a step or two
  // would be listed as well. Directory order is unspecified, hence the sort.
  for (const auto& e : fs::recursive_directory_iterator(m_tmp)) made.push_back(fs::relative(e.path(), m_tmp).string());
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{"tmp", "tmp/velto-update", "tmp/velto-update/c.exe",
                                            "tmp/velto-update/escape.deb", "tmp/velto-update/passwd.deb",
                                            "tmp/velto-update/x.msi", "tmp/velto-update/y.deb"}));
}

TEST_F(Updater, DirectoryThatIsALinkOrAnotherUsersIsRefused) {
  fs::create_directories(m_tmp / "tmp");
  fs::create_directories(m_tmp / "elsewhere");
  fs::create_directory_symlink(m_tmp / "elsewhere", update_dir());
  auto a = begin({{"filename", "x.deb"}});
  EXPECT_EQ(a.text, "update directory is not the user's own");
  // An empty target shows that begin refused before creating anything through the link.
  EXPECT_TRUE(fs::is_empty(m_tmp / "elsewhere"));

  fs::remove(update_dir());
  fs::create_directory(update_dir());
  // Only root can give a directory away, so an ordinary run covers the link alone.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(update_dir().c_str(), 65534, 65534), 0);
    EXPECT_EQ(begin({{"filename", "x.deb"}}).text, "update directory is not the user's own");
    EXPECT_TRUE(fs::is_empty(update_dir()));
  }
}

TEST_F(Updater, FilesInTheDirectoryAreFreshAndNeverFollowed) {
  // A directory of ours left open to others, holding a file someone else keeps open.
  fs::create_directories(update_dir());
  // Set explicitly because the umask limits the mode that create_directories gives.
  chmod(update_dir().c_str(), 0777);
  const fs::path stale = update_dir() / "x.appimage";
  std::ofstream(stale) << "old";
  if (geteuid() == 0) ASSERT_EQ(chown(stale.c_str(), 65534, 65534), 0);
  // An open descriptor stays tied to the file itself, not to its name. If begin merely truncated
  // the old file, this descriptor could still write into the new download.
  const int held = open(stale.c_str(), O_WRONLY);
  ASSERT_GE(held, 0);
  std::ofstream(m_tmp / "outside") << "keep";
  fs::create_symlink(m_tmp / "outside", update_dir() / "y.deb");

  ASSERT_TRUE(begin({{"filename", "x.appimage"}}).ok);
  ASSERT_TRUE(begin({{"filename", "y.deb"}}).ok);
  struct stat st;
  ASSERT_EQ(lstat(update_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(lstat((update_dir() / "y.deb").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(read_file(m_tmp / "outside"), "keep");

  // y.deb became the pending download above, so x.appimage has to be begun again before bytes are
  // sent to it.
  ASSERT_TRUE(begin({{"filename", "x.appimage"}}).ok);
  send("new bytes");
  ASSERT_EQ(pwrite(held, "EVIL", 4, 0), 4);  // lands in the old file, not in ours
  close(held);
  ASSERT_EQ(lstat(stale.c_str(), &st), 0);
  // The old file belonged to uid 65534 when run as root, so the owner shows that a new file took
  // its place.
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(read_file(stale), "new bytes");

  // A link put in place of the pending file is not followed, by a chunk or by install.
  fs::remove(stale);
  fs::create_symlink(m_tmp / "outside", stale);
  // This is the system's text for ELOOP, which Linux returns when an open that refuses links meets
  // one. Install reports the same situation as an incomplete download.
  EXPECT_EQ(chunk(b64("more")).text, "Too many levels of symbolic links");
  EXPECT_EQ(install(m_keys.public_b64()).text, "incomplete download");
  EXPECT_EQ(read_file(m_tmp / "outside"), "keep");
}

TEST_F(Updater, ChunksAppendAndReportProgress) {
  ASSERT_TRUE(begin({{"filename", "s.appimage"}, {"total", 1000}}).ok);
  EXPECT_EQ(chunk("").text, "0");
  EXPECT_EQ(chunk(b64(std::string(5, 'a'))).text, "5");
  // TWFu gives 3 bytes and TWE= gives 2, while the "!" after the "=" is ignored: 5 + 5 = 10.
  EXPECT_EQ(chunk("TWFu\n TWE=!").text, "10");
  // A lone character decodes to nothing but is no error, so the count stays at 10 and a progress
  // event is still sent.
  EXPECT_EQ(chunk("T").text, "10");
  // One bad byte appends nothing.
  EXPECT_EQ(chunk("TWFu!TWFu").text, "bad base64");
  // 10 + 985 = 995 holds only if the refused chunk before it added nothing, not even its first
  // good group.
  EXPECT_EQ(chunk(b64(std::string(985, 'b'))).text, "995");
  // Going past the announced total is accepted here; the total is compared at install.
  EXPECT_EQ(chunk(b64(std::string(205, 'c'))).text, "1200");
  EXPECT_EQ(fs::file_size(update_dir() / "s.appimage"), 1200u);
  std::vector<std::string> payloads;
  for (auto& [event, payload] : m_app->events) {
    EXPECT_EQ(event, "velto://update-progress");
    payloads.push_back(payload);
  }
  // Seven chunks were sent but six events are expected, as the refused one reports nothing. 5 of
  // 1000 is 0.5 percent and rounds up to 1; 995 of 1000 shows 100 before the download is complete.
  EXPECT_EQ(payloads, (std::vector<std::string>{
                          R"({"received":0,"total":1000,"percent":0})",
                          R"({"received":5,"total":1000,"percent":1})",
                          R"({"received":10,"total":1000,"percent":1})",
                          R"({"received":10,"total":1000,"percent":1})",
                          R"({"received":995,"total":1000,"percent":100})",
                          R"({"received":1200,"total":1000,"percent":100})",
                      }));
  // Without a total every chunk reports -1.
  ASSERT_TRUE(begin({{"filename", "s.appimage"}, {"total", nullptr}}).ok);
  EXPECT_EQ(chunk("TWFu").text, "3");
  EXPECT_EQ(m_app->events.back().second, R"({"received":3,"total":0,"percent":-1})");
}

TEST_F(Updater, ErrorsOfEachCommand) {
  EXPECT_EQ(chunk("!!").text, "bad base64");  // decoding comes before the slot test
  EXPECT_EQ(chunk("TWFu").text, "no download in progress");
  EXPECT_EQ(install(m_keys.public_b64()).text, "no download in progress");
  EXPECT_EQ(begin({{"filename", "x.tar.gz"}}).text, "unsupported installer kind");
  EXPECT_EQ(begin({{"filename", "..."}}).text, "bad installer name");
  EXPECT_FALSE(fs::exists(update_dir() / "x.tar.gz"));

  // For bad arguments only the field name in backquotes is looked for, so the rest of the message
  // may change. A total must be a whole number and not negative.
  auto a = begin({{"total", 3}});
  EXPECT_NE(a.text.find("`filename`"), std::string::npos) << a.text;
  a = begin({{"filename", "x.deb"}, {"total", -1}});
  EXPECT_NE(a.text.find("`total`"), std::string::npos) << a.text;
  a = begin({{"filename", "x.deb"}, {"total", 2.5}});
  EXPECT_NE(a.text.find("`total`"), std::string::npos) << a.text;
  a = begin({{"filename", "x.deb"}, {"signature", 64}});
  EXPECT_NE(a.text.find("`signature`"), std::string::npos) << a.text;
  a = call(velto_update_chunk, "velto_update_chunk", {{"data", 5}});
  EXPECT_NE(a.text.find("`data`"), std::string::npos) << a.text;

  ASSERT_TRUE(begin({{"filename", "x.deb"}, {"total", 3}}).ok);
  EXPECT_EQ(install(m_keys.public_b64()).text, "incomplete download");  // nothing received
  // Chunks are decoded one at a time, so "TW" and "Fu" yield one byte each, 2 of the 3 announced,
  // and not the three bytes of "TWFu". The file agrees with the count but not with the total,
  // hence the size mismatch.
  ASSERT_TRUE(chunk("TW").ok);
  EXPECT_EQ(install(m_keys.public_b64()).text, "size mismatch");
  ASSERT_TRUE(chunk("Fu").ok);  // a lone character each: nothing appended
  EXPECT_EQ(install(m_keys.public_b64()).text, "size mismatch");
  std::ofstream(update_dir() / "x.deb", std::ios::app) << "zz";  // grown behind our back
  // The file is now two bytes longer than the count of received bytes. The total is wrong as well,
  // so this answer shows that the file is compared with the count first.
  EXPECT_EQ(install(m_keys.public_b64()).text, "incomplete download");
  fs::remove(update_dir() / "x.deb");
  EXPECT_EQ(install(m_keys.public_b64()).text, "incomplete download");
  EXPECT_EQ(chunk("TWFu").text, "No such file or directory");

  // A slot whose lock holder died answers the same text in all three commands.
  fw::CommandCall probe;
  // A call that carries only the application is enough to reach the slot that the commands use.
  probe.app = m_app;
  (*fw::read_state<UpdateSlot>(probe))->poisoned = true;
  EXPECT_EQ(begin({{"filename", "x.deb"}}).text, "state poisoned");
  EXPECT_EQ(chunk("TWFu").text, "state poisoned");
  EXPECT_EQ(install(m_keys.public_b64()).text, "state poisoned");
}

// Sets or clears the immutable flag, which makes even root's mode change fail; false where
// the file system or the process's privileges do not allow it.
bool set_immutable(const fs::path& p, bool on) {
  const int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    // Starts from the flags just read, so the file's other attributes are kept.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return done;
}

TEST_F(Updater, InstallStartsEachKindAndExitsAfterAPause) {
  // A stand-in opener that records its arguments and where its output goes.
  fs::create_directories(m_tmp / "bin");
  const fs::path opened = m_tmp / "opened";
  // The script looks up its descriptors before the braces redirect its output. $$ remains the
  // script's own process id inside $(...), so the links read are those it was started with and not
  // the pipe of the substitution. The record holds the argument count, the arguments and the two
  // targets.
  std::ofstream(m_tmp / "bin" / "xdg-open")
      << "#!/bin/sh\nout=$(readlink /proc/$$/fd/1)\nerr=$(readlink /proc/$$/fd/2)\n"
         "{ printf '%s\\n' \"$#\" \"$@\"; printf 'out %s\\nerr %s\\n' \"$out\" \"$err\"; } > "
      << opened.string() << "\n";
  fs::permissions(m_tmp / "bin" / "xdg-open", fs::perms::owner_all);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", ((m_tmp / "bin").string() + ":" + old_path).c_str(), 1);

  struct Case {
    const char* filename;
    bool mode_change_fails;
    fs::path record;  // what the started program writes
    std::string recorded;
    unsigned mode;  // of the installer file after install
  };
  const fs::path ran = m_tmp / "ran";
  const std::string deb = (update_dir() / "hearthline_1.2_amd64.deb").string();
  const Case cases[] = {
      {"Hearthline.AppImage", false, ran, "ran\n", 0755},
      {"hearthline_1.2_amd64.deb", false, opened, "1\n" + deb + "\nout /dev/null\nerr /dev/null\n", 0600},
      // The bits stay as they were and the file is started all the same.
      {"locked.appimage", true, ran, "ran\n", 0700},
  };
  const std::string installer = recorder();
  for (const auto& c : cases) {
    // Two cases write to the same record, so a leftover from an earlier one would pass for a
    // start.
    fs::remove(ran);
    fs::remove(opened);
    {
      std::lock_guard lock(m_app->mutex);
      m_app->exit_codes.clear();
    }
    ASSERT_TRUE(begin({{"filename", c.filename},
                       {"total", installer.size()},
                       {"signature", m_keys.sign_b64(installer)}})
                    .ok);
    send(installer);
    const fs::path file = update_dir() / c.filename;
    // With 0600 the AppImage can run only if install adds the execute bits, and the package shows
    // that its mode is left alone. The locked file begins at 0700 because it must be runnable
    // without any change.
    ASSERT_EQ(chmod(file.c_str(), c.mode_change_fails ? 0700 : 0600), 0);
    if (c.mode_change_fails && !set_immutable(file, true)) {
      std::cout << "[ SKIPPED  ] " << c.filename << ": no immutable flag here\n";
      continue;
    }
    // Taken before install, so the pause measured below includes the time that install itself
    // needs.
    const auto started = std::chrono::steady_clock::now();
    auto a = install(m_keys.public_b64());
    // Cleared before the first check that can leave the test, since TearDown could not delete an
    // immutable file.
    if (c.mode_change_fails) set_immutable(file, false);
    ASSERT_TRUE(a.ok) << c.filename << ": " << a.text;
    EXPECT_EQ(a.text, quoted(file));
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode) << c.filename;

    const auto deadline = started + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(m_app->mutex);
        // The exit request and the started program's record come in no fixed order, so the loop
        // waits for both, for at most five seconds. The checks after it then say which one is
        // missing.
        if (!m_app->exit_codes.empty() && read_file(c.record) == c.recorded) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(read_file(c.record), c.recorded) << c.filename;
    if (c.record != ran) {
      EXPECT_FALSE(fs::exists(ran)) << c.filename << ": the package itself never runs";
    }
    std::lock_guard lock(m_app->mutex);
    ASSERT_EQ(m_app->exit_codes, (std::vector<int>{0})) << c.filename;
    const auto pause = m_app->exit_requested_at - started;
    // The lower bound shows that exit is put off after the start, the upper one that it is not put
    // off for long.
    EXPECT_GE(pause, std::chrono::milliseconds(880)) << c.filename;
    EXPECT_LT(pause, std::chrono::milliseconds(2000)) << c.filename;
  }
  setenv("PATH", old_path.c_str(), 1);
}

TEST_F(Updater, WindowsInstallerGetsItsSilentSwitches) {
  const std::string installer = recorder();
  ASSERT_TRUE(begin({{"filename", "SETUP.EXE"}, {"signature", m_keys.sign_b64(installer)}}).ok);
  send(installer);
  // A script here: on Linux only something the kernel can run starts at all.
  chmod((update_dir() / "SETUP.EXE").c_str(), 0755);
  auto a = install(m_keys.public_b64());
  ASSERT_TRUE(a.ok) << a.text;
  for (int i = 0; i < 500 && !fs::exists(m_tmp / "ran"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The shell creates the file when it opens the redirection, before printf has written to it, so
  // seeing the file is not enough to read it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The upper-case extension is recognised too, and the three switches arrive as separate
  // arguments in this order.
  EXPECT_EQ(read_file(m_tmp / "ran"), "ran\n/S\n/UPDATE\n/R\n");
}

TEST_F(Updater, UnverifiedInstallersAreNeverStarted) {
  const std::string installer = recorder();
  KeyPair stranger;
  std::string tampered = installer;
  // Replaces the final line break, so the length stays the same and only the signature can tell
  // the two apart.
  tampered.back() = ' ';
  // The cut signature is still valid base64 but holds 30 bytes where Ed25519 needs 64, and the bad
  // key holds 3 in place of 32. All cases must give the same answer, so the reply does not tell
  // which step refused.
  struct Case {
    const char* what;
    std::optional<std::string> signature;
    std::string sent;
    std::string key;
  } cases[] = {
      {"no signature", std::nullopt, installer, m_keys.public_b64()},
      {"tampered", m_keys.sign_b64(installer), tampered, m_keys.public_b64()},
      {"another key's", stranger.sign_b64(installer), installer, m_keys.public_b64()},
      {"no key compiled in", m_keys.sign_b64(installer), installer, ""},
      {"signature not base64", std::string("!!"), installer, m_keys.public_b64()},
      {"short signature", m_keys.sign_b64(installer).substr(0, 40), installer, m_keys.public_b64()},
      {"bad key", m_keys.sign_b64(installer), installer, "AAAA"},
  };
  for (const auto& c : cases) {
    fw::Json args = {{"filename", "x.appimage"}};
    // Without a signature the field is left out altogether, not sent as null.
    if (c.signature) args["signature"] = *c.signature;
    ASSERT_TRUE(begin(args).ok);
    send(c.sent);
    EXPECT_EQ(install(c.key).text, "installer not verified") << c.what;
  }
  // The production command with the default empty key refuses too.
  ASSERT_TRUE(begin({{"filename", "x.appimage"}, {"signature", m_keys.sign_b64(installer)}}).ok);
  send(installer);
  if (detail::compiled_update_key().empty()) {
    EXPECT_EQ(call(velto_update_install, "velto_update_install").text, "installer not verified");
  }
  // Gives a script started by mistake time to leave its record.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(m_tmp / "ran"));
  EXPECT_TRUE(m_app->exit_codes.empty());
}

TEST_F(Updater, FailedStartIsReported) {
  // The file exists, but the kernel reports a missing interpreter as "No such file or directory".
  // The signature below is good, so install gets as far as the start.
  const std::string installer = "#!/nonexistent/interpreter\n";
  ASSERT_TRUE(begin({{"filename", "x.appimage"}, {"signature", m_keys.sign_b64(installer)}}).ok);
  send(installer);
  EXPECT_EQ(install(m_keys.public_b64()).text, "Failed to start installer: No such file or directory");
  // Waits beyond the 880 ms that the test above takes as the shortest pause, so that an exit
  // scheduled in spite of the failure has time to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_TRUE(m_app->exit_codes.empty());
}

TEST(ExitAfterInstall, EndsTheProcessWhenTheLoopIsGone) {
  // The block runs in a child process, so ending it does not end the test run. Status 0 has to
  // come from exit_after_install itself; if that returned, the child would end with 3 and the test
  // would fail.
  EXPECT_EXIT(
      {
        auto app = std::make_shared<FakeApp>();
        app->loop_gone = true;
        exit_after_install(app);
        std::_Exit(3);  // not reached
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
