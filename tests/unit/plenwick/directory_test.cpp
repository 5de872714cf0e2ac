/*
 * Checks how the shared sign-in state is located and stored: the switch and the directory come
 * from environment variables, and the sign-out stamp lives in a signed-out-at file inside that
 * directory. Environment cases set their variables for one table row at a time, while file cases
 * each work in a temporary directory. Stamps are read through a path or a held device lock, but
 * written only through the lock. A stamp that is missing or unusable reads as 0, so callers get a
 * number and not an error.
 */
#include <plenwick/directory.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <limits>
#include <thread>

#include "test_support.h"

using namespace plenwick;
using plenwick_test::ScopedEnv;
using plenwick_test::TempDir;

TEST(SharedSigninSwitch, OnlyATrimmedZeroTurnsItOff) {
  struct Case {
    std::optional<std::string> value;
    bool enabled;
  };
  // U+00A0 is trimmed like ASCII white space, yet "00" is not taken as zero. The literals are
  // split after \xA0 because a following 0 would be read as one more hex digit.
  const Case cases[] = {
      {std::nullopt, true}, {"", true}, {"1", true}, {"00", true}, {"false", true},
      {"\xff", true},  // not valid Unicode
      {"0", false}, {" 0", false}, {"0\n", false}, {"\xC2\xA0" "0\xC2\xA0", false},
  };
  for (const auto& c : cases) {
    ScopedEnv env("VELTO_SHARED_SIGNIN", c.value);
    EXPECT_EQ(shared_signin_enabled(), c.enabled) << (c.value ? *c.value : "(unset)");
  }
}

TEST(HomeHash, Examples) {
  // These values return as directory suffixes in the SigninDir table, where 0x09ba673d keeps its
  // leading zero as 09ba673d.
  EXPECT_EQ(home_hash(""), 0x84222325u);
  EXPECT_EQ(home_hash("/home/user"), 0x09ba673du);
  EXPECT_EQ(home_hash("/root"), 0xd5b83f0au);
}

TEST(SigninDir, Rule) {
  struct Case {
    std::optional<std::string> own, runtime, tmpdir, home;
    std::string expected;
  };
  // An own directory is used as given, without a suffix. An empty own or runtime value counts as
  // unset, but an empty TMPDIR is kept and yields a relative path. A HOME that is not valid
  // Unicode hashes like an unset one, giving 84222325.
  const Case cases[] = {
      {"/srv/x", "/run/user/1000", "/t", "/home/user", "/srv/x"},
      {"", "/run/user/1000", std::nullopt, "/home/user", "/run/user/1000/velto-signin-09ba673d"},
      {std::nullopt, "/run/user/1000/", std::nullopt, "/root", "/run/user/1000/velto-signin-d5b83f0a"},
      {std::nullopt, "", "/var/tmp", "/root", "/var/tmp/velto-signin-d5b83f0a"},
      {std::nullopt, std::nullopt, "/var/tmp", "/root", "/var/tmp/velto-signin-d5b83f0a"},
      {std::nullopt, std::nullopt, std::nullopt, "/root", "/tmp/velto-signin-d5b83f0a"},
      {std::nullopt, std::nullopt, "", "/root", "velto-signin-d5b83f0a"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "/tmp/velto-signin-84222325"},
      {std::nullopt, std::nullopt, std::nullopt, "/home/\xff", "/tmp/velto-signin-84222325"},
  };
  for (const auto& c : cases) {
    ScopedEnv a("VELTO_SIGNIN_DIR", c.own), b("XDG_RUNTIME_DIR", c.runtime),
        d("TMPDIR", c.tmpdir), e("HOME", c.home);
    EXPECT_EQ(signin_dir().string(), c.expected);
  }
}

TEST(SignedOutStamp, ParseTable) {
  constexpr auto MIN = std::numeric_limits<std::int64_t>::min();
  constexpr auto MAX = std::numeric_limits<std::int64_t>::max();
  // One sign and plain decimal digits are accepted after trimming. A value one past either 64-bit
  // limit becomes 0 and is not clamped, and a stray \xff is not trimmed as space.
  const std::pair<std::string, std::int64_t> cases[] = {
      {"1767225600123\n", 1767225600123}, {"  42  ", 42}, {"+7", 7}, {"-3", -3},
      {"", 0}, {"+", 0}, {"-", 0}, {"12a", 0}, {"1_000", 0}, {"0x10", 0}, {"1.5", 0},
      {"1 2", 0}, {"+-1", 0}, {"--1", 0},
      {"9223372036854775807", MAX}, {"9223372036854775808", 0},
      {"-9223372036854775808", MIN}, {"-9223372036854775809", 0},
      {"\xC2\xA0" "5\n", 5}, {"\xff" "5", 0},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_signed_out_at(text), value) << text;
}

TEST(SignedOutStamp, ReadsTheFileOrZero) {
  TempDir dir;
  EXPECT_EQ(read_signed_out_at(dir.path()), 0);  // missing
  plenwick_test::write_file(dir.path() / "signed-out-at", "1767225600123\n");
  EXPECT_EQ(read_signed_out_at(dir.path()), 1767225600123);
  // One invalid byte spoils the whole text; the leading 12 is not salvaged.
  plenwick_test::write_file(dir.path() / "signed-out-at", "12\xff\n");
  EXPECT_EQ(read_signed_out_at(dir.path()), 0);
  EXPECT_EQ(read_signed_out_at(dir.path() / "missing"), 0);
}

// Another user may own a sign-in directory in the shared temporary directory.
TEST(SignedOutStamp, OnlyASmallRegularFileIsRead) {
  TempDir dir;
  const auto file = dir.path() / "signed-out-at";
  ASSERT_EQ(mkfifo(file.c_str(), 0666), 0);
  std::promise<std::int64_t> read;
  auto done = read.get_future();
  // Opening a FIFO for reading normally blocks until a writer comes, so the read runs on its own
  // thread and gets two seconds.
  std::thread reader([&] { read.set_value(read_signed_out_at(dir.path())); });
  const bool returned = done.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  if (!returned) {
    // Unblock the stuck reader so that the test can fail instead of hanging.
    const int fd = open(file.c_str(), O_WRONLY | O_NONBLOCK);
    // Closing the write end gives a blocked reader end of file, so the join below can finish.
    if (fd >= 0) close(fd);
  }
  reader.join();
  EXPECT_TRUE(returned) << "a FIFO blocked the reader";
  if (returned) {
    EXPECT_EQ(done.get(), 0);
  }

  // The FIFO must go first, as writing to that path would otherwise open the pipe.
  std::filesystem::remove(file);
  // Trimmed, this text would parse as 42, so the 0 comes from its size of 8003 bytes. The 202-byte
  // file below is padded the same way and is read.
  plenwick_test::write_file(file, std::string(8000, ' ') + "42\n");
  EXPECT_EQ(read_signed_out_at(dir.path()), 0);
  plenwick_test::write_file(file, std::string(100, ' ') + "42" + std::string(100, '\n'));
  EXPECT_EQ(read_signed_out_at(dir.path()), 42);
}

TEST(SignedOutStamp, WriteReplacesTheFile) {
  TempDir dir;
  // Too large for 64 bits and longer than the new value, so digits left behind by an overwrite in
  // place would show in the exact comparison.
  plenwick_test::write_file(dir.path() / "signed-out-at", "99999999999999999999\n");
  auto lock = lock_device(dir.path(), std::chrono::milliseconds(0));
  ASSERT_TRUE(lock.ok());
  ASSERT_TRUE(write_signed_out_at(*lock, -12));
  EXPECT_EQ(plenwick_test::read_file(dir.path() / "signed-out-at"), "-12\n");
  EXPECT_EQ(read_signed_out_at(*lock), -12);
  ASSERT_TRUE(write_signed_out_at(*lock, 1767225600123));
  EXPECT_EQ(plenwick_test::read_file(dir.path() / "signed-out-at"), "1767225600123\n");
  release_device_lock(*lock);
  EXPECT_FALSE(write_signed_out_at(*lock, 5));  // a released lock holds no directory
  // The file still holds 1767225600123; the 0 comes from the released lock.
  EXPECT_EQ(read_signed_out_at(*lock), 0);
}

TEST(SignedOutStamp, WriteNeverFollowsALink) {
  TempDir dir;
  const auto victim = dir.path() / "victim";
  plenwick_test::write_file(victim, "keep\n");
  std::filesystem::create_symlink(victim, dir.path() / "signed-out-at");
  auto lock = lock_device(dir.path(), std::chrono::milliseconds(0));
  ASSERT_TRUE(lock.ok());
  // The write is refused outright; it neither changes the target nor reports success.
  EXPECT_FALSE(write_signed_out_at(*lock, 5));
  EXPECT_EQ(plenwick_test::read_file(victim), "keep\n");
}

TEST(SignedOutStamp, WriteFailsOnADirectory) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "signed-out-at");
  auto lock = lock_device(dir.path(), std::chrono::milliseconds(0));
  ASSERT_TRUE(lock.ok());
  EXPECT_FALSE(write_signed_out_at(*lock, 5));
}

TEST(NowMs, FollowsTheWallClock) {
  using namespace std::chrono;
  const auto expected =
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // Both values are far below 2^53, so the conversion to double loses nothing.
  EXPECT_NEAR(static_cast<double>(now_ms()), static_cast<double>(expected), 1000.0);
}

TEST(Watermark, StartsAtZero) {
  Watermark w;
  EXPECT_EQ(w.load(), 0);
  w.store(-5);
  EXPECT_EQ(w.load(), -5);
  // Storing into a local watermark leaves the global one alone. This also relies on no earlier
  // test in the same process having stored to it.
  EXPECT_EQ(SIGNED_OUT_WATERMARK.load(), 0);
}
