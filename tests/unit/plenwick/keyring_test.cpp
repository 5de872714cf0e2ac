// The record's keyring item against a real gnome-keyring on the test environment's private
// bus; secret-tool plays another client of the same item.

#include <plenwick/keyring.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "test_support.h"

using namespace plenwick;
using namespace std::chrono;
using plenwick_test::run_shell;
using plenwick_test::shell_quote;

namespace {

const std::string ATTRS = "service ir.velto.desktop.signin username shared target default";
const std::string RECORD =
    "{\"v\":1,\"user_id\":\"u-1\",\"refresh_token\":\"abcdefghijklmnop\",\"updated_at\":5}";

// Stores an item as another client would: its own label and one more attribute.
void foreign_store(const std::string& label, const std::string& app, const std::string& secret) {
  ASSERT_TRUE(run_shell("printf %s " + shell_quote(secret) + " | secret-tool store --label=" +
                        shell_quote(label) + " " + ATTRS + " application " + app));
}

// secret-tool's view of every matching item: "[path]" headers with "key = value" lines.
std::string foreign_search() {
  return run_shell("secret-tool search --all " + ATTRS + " 2>&1").value_or("");
}

int count_items(const std::string& search) {
  int n = search.rfind("[/", 0) == 0 ? 1 : 0;
  for (size_t at = search.find("\n[/"); at != std::string::npos; at = search.find("\n[/", at + 1))
    ++n;
  return n;
}

class Keyring : public ::testing::Test {
 protected:
  void SetUp() override {
    plenwick_test::require_test_env();
    ASSERT_TRUE(delete_record_secret(record_entry_id()).ok());
  }
  void TearDown() override { (void)delete_record_secret(record_entry_id()); }
};

}  // namespace

TEST_F(Keyring, ReadWriteDelete) {
  const auto entry = record_entry_id();
  auto none = read_record_secret(entry);
  ASSERT_TRUE(none.ok()) << none.error().text;
  EXPECT_FALSE(*none);

  ASSERT_TRUE(write_record_secret(entry, RECORD).ok());
  auto back = read_record_secret(entry);
  ASSERT_TRUE(back.ok() && *back);
  EXPECT_EQ(**back, RECORD);
  auto record = load_shared_record(entry);
  ASSERT_TRUE(record.ok() && *record);
  EXPECT_EQ((*record)->user_id, "u-1");
  EXPECT_EQ((*record)->updated_at, 5);

  // A second write replaces the secret of the one item.
  ASSERT_TRUE(write_record_secret(entry, "second").ok());
  EXPECT_EQ(count_items(foreign_search()), 1);
  EXPECT_EQ(run_shell("secret-tool lookup " + ATTRS).value_or(""), "second");
  auto unreadable = load_shared_record(entry);
  ASSERT_TRUE(unreadable.ok());
  EXPECT_FALSE(*unreadable);  // an item whose text is not a record: no record

  ASSERT_TRUE(delete_record_secret(entry).ok());
  EXPECT_EQ(count_items(foreign_search()), 0);
  ASSERT_TRUE(delete_record_secret(entry).ok());  // no such item: success
}

TEST_F(Keyring, ItemOfAnotherClientIsFoundUpdatedInPlaceAndDeleted) {
  const auto entry = record_entry_id();
  foreign_store("Other client sign-in", "other-client", RECORD);

  auto record = load_shared_record(entry);
  ASSERT_TRUE(record.ok()) << record.error().text;
  ASSERT_TRUE(*record);
  EXPECT_EQ((*record)->user_id, "u-1");

  const std::string updated =
      "{\"v\":1,\"user_id\":\"u-2\",\"refresh_token\":\"qrstuvwxyzabcdef\",\"updated_at\":6}";
  ASSERT_TRUE(write_record_secret(entry, updated).ok());
  const std::string search = foreign_search();
  EXPECT_EQ(count_items(search), 1) << search;
  EXPECT_NE(search.find("label = Other client sign-in"), std::string::npos) << search;
  EXPECT_NE(search.find("attribute.application = other-client"), std::string::npos) << search;
  EXPECT_EQ(run_shell("secret-tool lookup " + ATTRS).value_or(""), updated);

  ASSERT_TRUE(delete_record_secret(entry).ok());
  EXPECT_EQ(count_items(foreign_search()), 0);
}

TEST_F(Keyring, SeveralItemsReadNewestWriteAllDeleteAll) {
  const auto entry = record_entry_id();
  foreign_store("first", "a", "older");
  std::this_thread::sleep_for(1100ms);  // modification times count in seconds
  foreign_store("second", "b", "newer");
  ASSERT_EQ(count_items(foreign_search()), 2);

  auto read = read_record_secret(entry);
  ASSERT_TRUE(read.ok() && *read);
  EXPECT_EQ(**read, "newer");

  ASSERT_TRUE(write_record_secret(entry, RECORD).ok());
  const std::string search = foreign_search();
  EXPECT_EQ(count_items(search), 2);
  EXPECT_EQ(search.find("secret = older"), std::string::npos) << search;
  EXPECT_EQ(search.find("secret = newer"), std::string::npos) << search;

  ASSERT_TRUE(delete_record_secret(entry).ok());
  EXPECT_EQ(count_items(foreign_search()), 0);
}

// One session for a run of calls: each call still finds the items as they are at its time.
TEST_F(Keyring, OneSessionServesARunOfCalls) {
  const auto entry = record_entry_id();
  KeyringSession session;
  auto none = load_shared_record(entry, &session);
  ASSERT_TRUE(none.ok()) << none.error().text;
  EXPECT_FALSE(*none);
  ASSERT_TRUE(write_record_secret(entry, RECORD, &session).ok());
  auto back = read_record_secret(entry, &session);
  ASSERT_TRUE(back.ok() && *back);
  EXPECT_EQ(**back, RECORD);

  // An item another client adds between two calls is written and deleted with the rest.
  foreign_store("Other client sign-in", "other-client", "other");
  ASSERT_TRUE(write_record_secret(entry, "second", &session).ok());
  const std::string search = foreign_search();
  EXPECT_EQ(count_items(search), 2) << search;
  EXPECT_EQ(search.find("secret = other"), std::string::npos) << search;
  ASSERT_TRUE(delete_record_secret(entry, &session).ok());
  EXPECT_EQ(count_items(foreign_search()), 0);
}

TEST_F(Keyring, SecretThatIsNotUtf8IsAFailure) {
  ASSERT_TRUE(run_shell("printf '\\377\\376{}' | secret-tool store --label=bin " + ATTRS));
  auto read = read_record_secret(record_entry_id());
  EXPECT_FALSE(read.ok());
  auto record = load_shared_record(record_entry_id());
  EXPECT_FALSE(record.ok());
}

TEST_F(Keyring, SecretWithANulByteIsReadInFull) {
  ASSERT_TRUE(run_shell("printf 'ab\\000cd' | secret-tool store --label=nul " + ATTRS));
  auto read = read_record_secret(record_entry_id());
  ASSERT_TRUE(read.ok() && *read);
  EXPECT_EQ(**read, std::string("ab\0cd", 5));
  auto record = load_shared_record(record_entry_id());
  ASSERT_TRUE(record.ok());
  EXPECT_FALSE(*record);
}

TEST_F(Keyring, HungDaemonFailsEveryCallWithinItsBound) {
  const char* pid_text = std::getenv("VELTO_KEYRING_PID");
  ASSERT_NE(pid_text, nullptr);
  const pid_t pid = static_cast<pid_t>(std::atol(pid_text));
  ASSERT_TRUE(write_record_secret(record_entry_id(), RECORD).ok());
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{pid};

  const auto bound = KEYRING_TIMEOUT + 1s;
  auto timed = [&](auto call) {
    const auto start = steady_clock::now();
    const bool ok = call();
    const auto took = steady_clock::now() - start;
    EXPECT_FALSE(ok);
    EXPECT_LT(took, bound);
  };
  timed([] { return load_shared_record(record_entry_id()).ok(); });
  timed([] { return write_record_secret(record_entry_id(), RECORD).ok(); });
  timed([] { return delete_record_secret(record_entry_id()).ok(); });
  // A call that runs out of time on a session opened before is not run again on a new one.
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  KeyringSession session;
  ASSERT_TRUE(load_shared_record(record_entry_id(), &session).ok());
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  timed([&] { return write_record_secret(record_entry_id(), RECORD, &session).ok(); });
  timed([&] { return delete_record_secret(record_entry_id(), &session).ok(); });
}

// Registered on its own: it replaces the test environment's keyring daemon.
TEST(KeyringRestart, ACallAfterTheDaemonWasReplacedRunsOnANewSession) {
  plenwick_test::require_test_env();
  const auto entry = record_entry_id();
  ASSERT_TRUE(write_record_secret(entry, RECORD).ok());
  KeyringSession session;
  auto read = read_record_secret(entry, &session);
  ASSERT_TRUE(read.ok() && *read);

  // A new daemon with a keyring of its own takes the bus name; the old one ends.
  plenwick_test::TempDir data;
  ASSERT_TRUE(run_shell("printf %s new-password | XDG_DATA_HOME=" + shell_quote(data.path().string()) +
                        " setsid gnome-keyring-daemon --replace --foreground --unlock --components=secrets"
                        " >/dev/null 2>&1 & echo started"));
  const auto deadline = steady_clock::now() + 20s;
  while (steady_clock::now() < deadline) {
    auto fresh = read_record_secret(entry);
    if (fresh.ok() && !*fresh) break;  // the new daemon answers, and holds no record
    std::this_thread::sleep_for(100ms);
  }
  auto fresh = read_record_secret(entry);
  ASSERT_TRUE(fresh.ok() && !*fresh) << "the new keyring daemon did not take over";

  const std::string rotated =
      "{\"v\":1,\"user_id\":\"u-1\",\"refresh_token\":\"qrstuvwxyzabcdef\",\"updated_at\":6}";
  auto written = write_record_secret(entry, rotated, &session);
  ASSERT_TRUE(written.ok()) << written.error().text;
  auto back = read_record_secret(entry);
  ASSERT_TRUE(back.ok() && *back);
  EXPECT_EQ(**back, rotated);
}

// Registered a second time to run with the collection locked and no prompter on the bus.
TEST(KeyringLocked, LockedItemIsAFailureNotNoRecord) {
  plenwick_test::require_test_env();
  ASSERT_TRUE(write_record_secret(record_entry_id(), RECORD).ok());
  auto alias = run_shell(
      "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
      "--method org.freedesktop.Secret.Service.ReadAlias default");
  ASSERT_TRUE(alias);
  const auto a = alias->find('\''), b = alias->find('\'', a + 1);
  ASSERT_NE(b, std::string::npos) << *alias;
  const std::string collection = alias->substr(a + 1, b - a - 1);
  ASSERT_TRUE(run_shell(
      "timeout 10 gdbus call --session --dest org.freedesktop.secrets --object-path "
      "/org/freedesktop/secrets --method org.freedesktop.Secret.Service.Lock \"['" + collection +
      "']\""));

  const auto bound = KEYRING_TIMEOUT + 1s;
  const auto start = steady_clock::now();
  auto record = load_shared_record(record_entry_id());
  EXPECT_FALSE(record.ok());
  EXPECT_FALSE(write_record_secret(record_entry_id(), RECORD).ok());
  EXPECT_LT(steady_clock::now() - start, 2 * bound);
}

// Registered under --no-bus and --no-keyring: no Secret Service at all.
TEST(KeyringAbsent, EveryCallFailsAtOnce) {
  plenwick_test::require_test_env();
  const auto start = steady_clock::now();
  EXPECT_FALSE(read_record_secret(record_entry_id()).ok());
  EXPECT_FALSE(load_shared_record(record_entry_id()).ok());
  EXPECT_FALSE(write_record_secret(record_entry_id(), RECORD).ok());
  EXPECT_FALSE(delete_record_secret(record_entry_id()).ok());
  EXPECT_LT(steady_clock::now() - start, 1s);
}
