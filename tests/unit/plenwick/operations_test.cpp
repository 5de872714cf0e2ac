// The sign-in operations against the real things inside the test environment: gnome-keyring
// on a private bus and the fake HTTPS service on the panel's host, whose replies the tests
// program through routes.json and whose recorded requests they read back.

#include <plenwick/operations.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <plenwick/keyring.h>
#include <plenwick/signin_log.h>

#include "test_support.h"

using namespace plenwick;
using namespace std::chrono;
using nlohmann::json;
using plenwick_test::read_file;
using plenwick_test::write_file;
namespace fs = std::filesystem;

namespace {

// Every secret text the operations see; none of them may show in a log line.
const std::string ACCESS = "access-token-AAAA";
// The service hands this out on a refresh, and the ticket request that follows must carry it.
const std::string NEW_ACCESS = "access-token-NEW-BBBB";
const std::string TICKET = "tkt+0123456789/abcdef=";  // encodes to tkt%2B0123456789%2Fabcdef%3D
// Both refresh tokens are longer than 15 bytes, the length at which the cases below see a record
// turned down.
const std::string OLD_REFRESH = "old-refresh-token-0001";
const std::string NEW_REFRESH = "new-refresh-token-0002";
// expect_log searches for exactly these texts, so a new secret used by a test has to be added
// here. The array copies the strings and must stay below their definitions.
const std::string SECRETS[] = {ACCESS, NEW_ACCESS, TICKET, OLD_REFRESH, NEW_REFRESH};

// The unusual user id and the tiny updated_at are markers: a rotation has to keep the first and
// raise the second above 5.
const std::string OLD_RECORD =
    R"({"v":1,"user_id":"u-old","refresh_token":")" + OLD_REFRESH + R"(","updated_at":5})";

// The fake service: programmed replies and the requests it received.
fs::path service_dir() { return std::getenv("VELTO_SERVICE_DIR"); }
void set_routes(const json& routes) { write_file(service_dir() / "routes.json", routes.dump()); }

// Gives everything since the file was last emptied, so a test that counts requests case by case
// clears the file before each one.
std::vector<json> requests() {
  std::vector<json> out;
  std::ifstream in(service_dir() / "requests.jsonl");
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(json::parse(line));
  return out;
}

// In the order of arrival, which lets a test check the sequence of an operation's steps as well as
// their number.
std::vector<std::string> request_paths() {
  std::vector<std::string> out;
  for (const auto& r : requests()) out.push_back(r["path"]);
  return out;
}

json ok(json body) { return {{"status", 200}, {"json", std::move(body)}}; }
json status(int code) { return {{"status", code}, {"json", {{"error", "no"}}}}; }
const json CLOSE = {{"close", true}};
const json NOT_JSON = {{"status", 200}, {"body", "<html>"}};
json ticket_reply(const std::string& ticket = TICKET) { return ok({{"ticket", ticket}}); }
// The user id and the refresh token are parameters because they end up in the stored record; the
// access token is a fixed filler.
json session_reply(const std::string& user, const std::string& refresh) {
  return ok({{"user", {{"id", user}}}, {"token", "session-access-token"}, {"refreshToken", refresh}});
}
json refreshed_reply(const std::string& refresh = NEW_REFRESH) {
  return ok({{"token", NEW_ACCESS}, {"refreshToken", refresh}});
}
// Takes the reply by value, so the constant or shared reply it is given stays without a delay.
json delayed(json reply, double seconds) {
  reply["delay"] = seconds;
  return reply;
}

// Gives the raw text of the item, so a record that cannot be parsed can be compared too. A missing
// item is an ordinary empty result, whereas a keyring that cannot be read fails the test.
std::optional<std::string> stored_secret() {
  auto read = read_record_secret(record_entry_id());
  EXPECT_TRUE(read.ok());
  return read.ok() ? read.value() : std::nullopt;
}

// What the process wrote on standard error while f ran.
template <class F>
std::string stderr_of(F&& f) {
  // GoogleTest allows one capture of standard error at a time, so calls must not be nested. If f
  // threw, the capture would stay open.
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

// The sign-in lines of a capture must be exactly `want`, and no secret may appear anywhere.
void expect_log(const std::string& captured, const std::vector<std::string>& want) {
  // Lines without the sign-in prefix, such as a library's own messages, do not count against
  // `want`, but the search for secrets covers them too.
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t nl; (nl = captured.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string line = captured.substr(at, nl - at);
    // Searching backwards from position 0 can match at the very start alone, which makes this a
    // test for the prefix.
    if (line.rfind(SIGNIN_LOG_PREFIX, 0) == 0) lines.push_back(line.substr(SIGNIN_LOG_PREFIX.size()));
  }
  EXPECT_EQ(lines, want) << captured;
  for (const auto& secret : SECRETS) EXPECT_EQ(captured.find(secret), std::string::npos) << secret;
}

// The keyring item, the route table and the request log live outside the fixture and are shared by
// the tests, so SetUp resets all three. The sign-in directory starts out missing, which lets a
// test tell whether an operation got as far as touching it.
class Operations : public ::testing::Test {
 protected:
  void SetUp() override {
    plenwick_test::require_test_env();
    ASSERT_TRUE(delete_record_secret(record_entry_id()).ok());
    set_routes(json::object());
    write_file(service_dir() / "requests.jsonl", "");
  }
  // Leaves no record behind for the next user of the keyring; the result is dropped because the
  // test is already over.
  void TearDown() override { (void)delete_record_secret(record_entry_id()); }

  // The sign-in directory; not created beforehand.
  fs::path dir() const { return m_tmp.path() / "signin"; }
  fs::path lock_file() const { return dir() / DEVICE_LOCK_FILE; }
  fs::path stamp_file() const { return dir() / SIGNED_OUT_FILE; }
  // Each call makes a store of its own. Two of them meet only through the files in dir() and the
  // keyring, much as two processes would.
  SigninStore store() const { return make_signin_store(dir()); }

  // A failed ASSERT ends just this helper; the calling test goes on with the failure recorded.
  void put_secret(const std::string& secret) {
    ASSERT_TRUE(write_record_secret(record_entry_id(), secret).ok());
  }
  // A lock file of another holder, last modified `age` ago.
  void hold_lock(seconds age = 0s) {
    // The directory has to be made here, as no operation has run yet to create it.
    fs::create_directories(dir());
    write_file(lock_file(), "1\n");
    // A lock's age is judged by its modification time, so moving that back makes the lock stale
    // without waiting.
    fs::last_write_time(lock_file(), fs::file_time_type::clock::now() - age);
  }

 private:
  plenwick_test::TempDir m_tmp;
};

enum class Op { Mint, Adopt };

// ---------------------------------------------------------------------------------------------
// mint and adopt

TEST_F(Operations, MintSendsTheTokenUntrimmedAndStoresTheSession) {
  // Both routes answer well, so the test follows the full path: ticket request, redeem request,
  // keyring write, lock released.
  set_routes({{"POST /api/sso/ticket", ticket_reply()},
              {"POST /api/sso/client-session", session_reply("u-1", NEW_REFRESH)}});
  // The blanks must reach the service unchanged. A token is looked at for being blank, but it is
  // not trimmed on the way.
  const std::string padded = "  " + ACCESS + "\t";
  const std::int64_t before = now_ms();
  // Just a starting value, since Result is given one here; the lambda overwrites it with the real
  // outcome.
  base::Result<bool> result = false;
  const std::string log = stderr_of([&] { result = mint_task(dir(), padded); });
  ASSERT_TRUE(result.ok()) << result.error().text;
  EXPECT_TRUE(result.value());
  expect_log(log, {"mint: shared record written"});

  auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["path"], "/api/sso/ticket");
  EXPECT_EQ(sent[0]["headers"]["authorization"], "Bearer " + padded);
  EXPECT_EQ(sent[1]["path"], "/api/sso/client-session");
  EXPECT_EQ(json::parse(sent[1]["body"].get<std::string>()), json({{"ticket", TICKET}}));

  // Reads the record back from the keyring rather than trusting the result, and bounds its time
  // from below by the clock taken before the call.
  auto record = load_shared_record(record_entry_id());
  ASSERT_TRUE(record.ok() && record.value());
  EXPECT_EQ(record.value()->user_id, "u-1");
  EXPECT_EQ(record.value()->refresh_token, NEW_REFRESH);
  EXPECT_GE(record.value()->updated_at, before);
  EXPECT_FALSE(fs::exists(lock_file()));
  // A stamp marks a sign-out, so a sign-in must not leave one.
  EXPECT_FALSE(fs::exists(stamp_file()));
}

TEST_F(Operations, AdoptRedeemsTheTicketAsGivenAndReplacesTheRecord) {
  // With a record already present, finding u-2 afterwards proves a replacement and not just a
  // first write.
  put_secret(OLD_RECORD);
  set_routes({{"POST /api/sso/client-session", session_reply("u-2", NEW_REFRESH)}});
  const std::string padded = " " + TICKET + " ";
  base::Result<bool> result = false;
  const std::string log = stderr_of([&] { result = adopt_task(dir(), padded); });
  ASSERT_TRUE(result.ok()) << result.error().text;
  expect_log(log, {"adopt: shared record written"});

  // The caller brings the ticket along, so adopt starts at the redeem step and needs no ticket
  // request.
  EXPECT_EQ(request_paths(), std::vector<std::string>{"/api/sso/client-session"});
  EXPECT_EQ(json::parse(requests()[0]["body"].get<std::string>()), json({{"ticket", padded}}));
  auto record = load_shared_record(record_entry_id());
  ASSERT_TRUE(record.ok() && record.value());
  EXPECT_EQ(record.value()->user_id, "u-2");
  EXPECT_FALSE(fs::exists(lock_file()));
}

TEST_F(Operations, BlankTokenOrTicketTakesNoLockAndSendsNothing) {
  struct Case {
    Op op;
    std::string text;
    std::string want;
  };
  // Blank covers more than ASCII: two spaces from outside it count as well. The two operations
  // answer with different texts for the same mistake.
  const Case cases[] = {
      {Op::Mint, "", "bad-token"},
      {Op::Mint, " \t\n ", "bad-token"},
      {Op::Mint, "\u00A0\u3000", "bad-token"},  // no-break and ideographic spaces are blanks too
      {Op::Adopt, "", "bad-ticket"},
      {Op::Adopt, "\r\n", "bad-ticket"},
  };
  // The service would answer both requests well, so a failure can come from the check of the text
  // alone.
  set_routes({{"POST /api/sso/ticket", ticket_reply()},
              {"POST /api/sso/client-session", session_reply("u-1", NEW_REFRESH)}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want + " for [" + c.text + "]");
    base::Result<bool> result = false;
    const std::string log = stderr_of([&] {
      result = c.op == Op::Mint ? mint_task(dir(), c.text) : adopt_task(dir(), c.text);
    });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text, c.want);
    expect_log(log, {std::string(c.op == Op::Mint ? "mint: " : "adopt: ") + c.want});
    EXPECT_FALSE(fs::exists(dir()));  // lock_device was never reached
  }
  EXPECT_TRUE(requests().empty());
  EXPECT_FALSE(stored_secret());
}

// Covers each step at which mint and adopt can fail after the lock is taken. `sent` tells how far
// the operation got: with mint, 1 means it stopped at the ticket and 2 that the redeem request
// went out too.
TEST_F(Operations, ServiceFailuresMapToFixedTextsAndLeaveTheRecord) {
  struct Case {
    const char* name;
    Op op;
    json ticket;
    json session;
    std::string want;
    size_t sent;
  };
  // The no-vault rows are good replies whose content does not make a valid record: a refresh token
  // of 15 bytes or a user id with a blank. They fail after the service has answered, and still
  // before the old record is touched.
  const Case cases[] = {
      {"ticket 401", Op::Mint, status(401), session_reply("u-1", NEW_REFRESH), "refused", 1},
      {"ticket 403", Op::Mint, status(403), session_reply("u-1", NEW_REFRESH), "refused", 1},
      {"ticket 500", Op::Mint, status(500), session_reply("u-1", NEW_REFRESH), "unavailable", 1},
      {"ticket dropped", Op::Mint, CLOSE, session_reply("u-1", NEW_REFRESH), "unavailable", 1},
      {"ticket not JSON", Op::Mint, NOT_JSON, session_reply("u-1", NEW_REFRESH), "bad-reply", 1},
      {"ticket of 15 bytes", Op::Mint, ticket_reply("123456789012345"), session_reply("u-1", NEW_REFRESH), "bad-reply", 1},
      {"session 403", Op::Mint, ticket_reply(), status(403), "refused", 2},
      {"session 502", Op::Mint, ticket_reply(), status(502), "unavailable", 2},
      {"session without user", Op::Mint, ticket_reply(), ok({{"token", "t"}, {"refreshToken", NEW_REFRESH}}), "bad-reply", 2},
      {"refresh token of 15 bytes", Op::Mint, ticket_reply(), session_reply("u-1", "123456789012345"), "no-vault", 2},
      {"user id with a blank", Op::Mint, ticket_reply(), session_reply("u 1", NEW_REFRESH), "no-vault", 2},
      {"adopt 403", Op::Adopt, json(), status(403), "refused", 1},
      {"adopt dropped", Op::Adopt, json(), CLOSE, "unavailable", 1},
      {"adopt not JSON", Op::Adopt, json(), NOT_JSON, "bad-reply", 1},
      {"adopt refresh token of 15 bytes", Op::Adopt, json(), session_reply("u-1", "123456789012345"), "no-vault", 1},
  };
  // Stored once, ahead of the loop: each failing case has to leave it as it was for the next.
  put_secret(OLD_RECORD);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(service_dir() / "requests.jsonl", "");
    json routes = {{"POST /api/sso/client-session", c.session}};
    // Adopt rows carry a null ticket reply and get no ticket route, since that operation should
    // not ask for one.
    if (!c.ticket.is_null()) routes["POST /api/sso/ticket"] = c.ticket;
    set_routes(routes);

    // Calls the operation itself and not its task wrapper, so the error is the typed one whose
    // text() gives the fixed word.
    SigninStore s = store();
    auto result = c.op == Op::Mint ? mint(s, ACCESS) : adopt(s, TICKET);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), c.want);
    EXPECT_EQ(requests().size(), c.sent);
    EXPECT_EQ(stored_secret(), OLD_RECORD);
    EXPECT_FALSE(fs::exists(lock_file()));
    EXPECT_FALSE(fs::exists(stamp_file()));
  }
}

// Two operations of one process exclude each other through the lock file alone: a forget that
// starts while a mint talks to the service waits until the mint has stored its record.
TEST_F(Operations, TheLockSpansBothRequestsAndTheKeyringWrite) {
  // The delay of 0.4 s on the second request keeps the mint busy long enough for the forget to
  // start while the lock is held.
  set_routes({{"POST /api/sso/ticket", ticket_reply()},
              {"POST /api/sso/client-session", {{"delay", 0.4}, {"status", 200},
                                                {"json", session_reply("u-1", NEW_REFRESH)["json"]}}},
              {"POST /api/auth/logout", ok(json::object())}});
  base::Result<bool, SigninError> minted = false;
  std::thread minter([&] {
    SigninStore s = store();
    minted = mint(s, ACCESS);
  });
  while (!fs::exists(lock_file())) std::this_thread::sleep_for(5ms);
  // Begins as soon as the lock file is visible, that is, in the middle of the mint. Without the
  // wait for the lock, forget would find an empty keyring and send no logout.
  SigninStore s = store();
  auto forgot = forget(s);
  // The join has to come before `minted` is read, because the other thread writes it.
  minter.join();

  ASSERT_TRUE(minted.ok());
  ASSERT_TRUE(forgot.ok());
  EXPECT_TRUE(forgot.value());  // it found the record that the mint wrote
  // The logout in last place shows the order: both requests of the mint were through before forget
  // sent its own.
  EXPECT_EQ(request_paths(), (std::vector<std::string>{"/api/sso/ticket", "/api/sso/client-session",
                                                       "/api/auth/logout"}));
  EXPECT_FALSE(stored_secret());
  EXPECT_FALSE(fs::exists(lock_file()));
}

// ---------------------------------------------------------------------------------------------
// forget

TEST(ForgetStamp, NextStampAlwaysGrowsAndWrapsToNow) {
  // The largest value has no successor in 64 bits, so it must fall back to the present time
  // instead of overflowing.
  constexpr auto MAX = std::numeric_limits<std::int64_t>::max();
  constexpr auto MIN = std::numeric_limits<std::int64_t>::min();
  const std::int64_t now = 1'798'000'000'000;
  struct Case {
    // The stamp is the larger of the present time and the old stamp plus one: an old stamp of now
    // - 1 gives now, now gives now + 1, and now + 5000 gives now + 5001. Zero and negative stamps
    // lose to the present time.
    std::int64_t old, want;
  } cases[] = {{0, now}, {now - 1, now}, {now, now + 1}, {now + 5000, now + 5001},
               {MAX, now}, {MIN, now}, {-3, now}};
  for (const auto& c : cases) EXPECT_EQ(next_signed_out_stamp(c.old, now), c.want) << c.old;
}

// The logout is a courtesy to the service: whether it succeeds, fails with 500 or loses its
// connection, the record goes, the stamp is written and the result is the same.
TEST_F(Operations, ForgetLogsOutRemovesTheRecordAndStampsWhateverTheServiceSays) {
  for (const json& logout : {ok(json::object()), status(500), CLOSE}) {
    SCOPED_TRACE(logout.dump());
    put_secret(OLD_RECORD);
    write_file(service_dir() / "requests.jsonl", "");
    set_routes({{"POST /api/auth/logout", logout}});
    const std::int64_t before = now_ms();
    base::Result<bool> result = false;
    const std::string log = stderr_of([&] { result = forget_task(dir()); });
    ASSERT_TRUE(result.ok()) << result.error().text;
    EXPECT_TRUE(result.value());
    expect_log(log, {"forget: record removed"});

    auto sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["path"], "/api/auth/logout");
    EXPECT_EQ(sent[0]["body"], R"({"everywhere":true,"refreshToken":")" + OLD_REFRESH + R"("})");
    EXPECT_FALSE(stored_secret());
    const std::int64_t stamp = read_signed_out_at(dir());
    EXPECT_GE(stamp, before);
    // One extra millisecond is allowed because an earlier round may have stamped in the same one,
    // and the new stamp then has to be one higher.
    EXPECT_LE(stamp, now_ms() + 1);
    // Pins the format of the file: the decimal number and a line feed.
    EXPECT_EQ(read_file(stamp_file()), std::to_string(stamp) + "\n");
    EXPECT_FALSE(fs::exists(lock_file()));
  }
}

TEST_F(Operations, ForgetWithoutAValidRecordSendsNothingButStillStamps) {
  // Two ways to have no usable record: no item at all, and an item whose text cannot be parsed.
  for (const std::optional<std::string>& secret : {std::optional<std::string>(), std::optional<std::string>("not a record")}) {
    SCOPED_TRACE(secret.value_or("(no item)"));
    if (secret) put_secret(*secret);
    const std::int64_t before = now_ms();
    // Starts as true so that the false checked below must come from the task.
    base::Result<bool> result = true;
    const std::string log = stderr_of([&] { result = forget_task(dir()); });
    ASSERT_TRUE(result.ok()) << result.error().text;
    // False is still a success. It tells the caller that there was no valid record to sign out,
    // not that something went wrong.
    EXPECT_FALSE(result.value());
    expect_log(log, {"forget: no record"});
    EXPECT_FALSE(stored_secret());  // an unreadable item is deleted too
    EXPECT_GE(read_signed_out_at(dir()), before);
    EXPECT_FALSE(fs::exists(lock_file()));
  }
  // Without a valid record there is no refresh token to name in a logout, so the service hears
  // nothing in either round.
  EXPECT_TRUE(requests().empty());
}

TEST_F(Operations, ForgetStampsOnePastALaterStampElseNow) {
  fs::create_directories(dir());
  // An hour ahead of the clock, as if the clock had since been set back. The next stamp must still
  // be higher, or a reader comparing stamps would miss this sign-out.
  const std::int64_t later = now_ms() + 3'600'000;
  struct Case {
    // The last three contents do not count as an earlier stamp: the largest 64-bit value has no
    // successor, "12a" is not a number and -5 is negative.
    std::string content;
    std::optional<std::int64_t> want;  // nullopt: the current time
  } cases[] = {{std::to_string(later) + "\n", later + 1},
               {"9223372036854775807\n", std::nullopt},
               {"12a\n", std::nullopt},
               {"-5\n", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    write_file(stamp_file(), c.content);
    const std::int64_t before = now_ms();
    SigninStore s = store();
    ASSERT_TRUE(forget(s).ok());
    const std::int64_t stamp = read_signed_out_at(dir());
    if (c.want) {
      EXPECT_EQ(stamp, *c.want);
    } else {
      EXPECT_GE(stamp, before);
      // No extra millisecond here, unlike above: these contents hold no stamp that the new one
      // would have to pass.
      EXPECT_LE(stamp, now_ms());
    }
  }
}

TEST_F(Operations, ForgetSucceedsWhenTheStampCannotBeWritten) {
  put_secret(OLD_RECORD);
  // A file cannot take the place of a directory, so writing the stamp is bound to fail, whatever
  // rights the test runs with.
  fs::create_directories(stamp_file());  // a directory where the stamp file belongs
  set_routes({{"POST /api/auth/logout", ok(json::object())}});
  SigninStore s = store();
  // The outcome follows the record and not the stamp: the record is gone, so the result is true.
  auto result = forget(s);
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result.value());
  EXPECT_TRUE(fs::is_directory(stamp_file()));
  // The failed attempt must not leave a partly written file behind in there.
  EXPECT_TRUE(fs::is_empty(stamp_file()));
  EXPECT_FALSE(stored_secret());
  EXPECT_FALSE(fs::exists(lock_file()));
}

TEST_F(Operations, ForgetTakesOverAStaleLockAtOnce) {
  // Old enough to count as abandoned, so forget may take it over although nobody released it.
  hold_lock(30s);
  const auto start = steady_clock::now();
  SigninStore s = store();
  ASSERT_TRUE(forget(s).ok());
  EXPECT_LT(steady_clock::now() - start, DEVICE_LOCK_TIMEOUT);  // not after waiting for it
  EXPECT_FALSE(fs::exists(lock_file()));
}

// ---------------------------------------------------------------------------------------------
// start_signin_handoff

// Stops the keyring daemon (SIGSTOP) as soon as the service has received a request to `path`,
// until resume(): the keyring then hangs between two keyring calls of an operation.
class KeyringHangsAfter {
 public:
  // Starts watching at once, so create it before the operation. The mark is the path as it stands
  // in the raw log, with its JSON quotes, so that the text is not matched in some other member.
  explicit KeyringHangsAfter(const std::string& path)
      : m_pid(static_cast<pid_t>(std::atol(std::getenv("VELTO_KEYRING_PID")))),
        m_thread([this, mark = "\"path\":" + json(path).dump()] {
          // The raw log, not requests(): a line may be half written.
          const auto deadline = steady_clock::now() + 30s;
          // Ends on resume() or after 30 s, so an operation that never sends the request cannot
          // keep the thread running for good.
          while (!m_done && steady_clock::now() < deadline) {
            if (read_file(service_dir() / "requests.jsonl").find(mark) != std::string::npos) {
              // Taken just before the signal, so it can be compared with the time that the service
              // noted for the request.
              m_stopped_at = duration<double>(system_clock::now().time_since_epoch()).count();
              m_stopped = kill(m_pid, SIGSTOP) == 0;
              return;
            }
            std::this_thread::sleep_for(5ms);
          }
        }) {}
  // Also covers a failed assertion in between: a daemon left stopped would hang the tests that
  // follow, and destroying a joinable thread would end the process.
  ~KeyringHangsAfter() { resume(); }

  // Lets the daemon go on. Gives when it was stopped (seconds since the epoch, as in the
  // service's request log), or nothing when it never was.
  std::optional<double> resume() {
    // The order matters: the flag ends the loop, the join waits for the thread, and after that
    // m_stopped and m_stopped_at can be read without being atomic.
    m_done = true;
    if (m_thread.joinable()) m_thread.join();
    if (!m_stopped) return std::nullopt;
    // Makes a second call, such as the one from the destructor, give nothing and send no further
    // signal.
    m_stopped = false;
    kill(m_pid, SIGCONT);
    return m_stopped_at;
  }

 private:
  pid_t m_pid;
  // The one member that both threads use while the watcher runs; the others pass from it to the
  // caller through the join.
  std::atomic<bool> m_done{false};
  bool m_stopped = false;
  double m_stopped_at = 0;
  std::thread m_thread;  // last: it uses the members above
};

class Handoff : public Operations {
 protected:
  // Puts 1234 in the stamp file and -1 in the watermark. Finding 1234 in the watermark later
  // therefore proves that the hand-off read the file.
  void SetUp() override {
    Operations::SetUp();
    fs::create_directories(dir());
    write_file(stamp_file(), "1234\n");
    SIGNED_OUT_WATERMARK.store(-1);
  }

  // start_signin_handoff takes no directory, so the environment variable points it at the test's
  // own one for the length of the call. The captured log goes out through the parameter.
  std::optional<std::string> run(std::string& log) {
    plenwick_test::ScopedEnv env("VELTO_SIGNIN_DIR", dir().string());
    std::optional<std::string> address;
    log = stderr_of([&] { address = start_signin_handoff(START_URL); });
    return address;
  }

  // Has blanks around it, a query and a fragment, so that trimming and encoding both show in the
  // address expected below.
  static constexpr const char* START_URL =
      " https://panel.velto.example/app/hearthline?standalone=1&sv=1.0.0.14#top ";
};

TEST_F(Handoff, EachOutcomeLogsItsReasonAndLeavesTheKeyringAsTold) {
  // Unchanged compares the raw text with what was stored. Rotated expects the new refresh token
  // under the old user id.
  enum class Keyring { Empty, Unchanged, Rotated };
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    json refresh;
    json ticket;
    std::optional<std::string> failure;  // nullopt: the hand-off succeeds
    Keyring after;
    std::vector<std::string> sent;
    bool keyring_hangs_after_refresh = false;
  };
  const std::string refresh = "/api/auth/refresh", ticket = "/api/sso/ticket";
  // A 401 or 403 from either request deletes the record, as the sign-in is no longer accepted.
  // Trouble that may pass keeps it: the old record if the refresh failed, the rotated one if the
  // ticket step failed after it. A rotated token that cannot be stored ends as no-vault before a
  // ticket is requested.
  const Case cases[] = {
      {"no record", std::nullopt, refreshed_reply(), ticket_reply(), "no-record", Keyring::Empty, {}},
      {"unreadable record", "{\"v\":2}", refreshed_reply(), ticket_reply(), "no-record", Keyring::Unchanged, {}},
      {"refresh 401", OLD_RECORD, status(401), ticket_reply(), "refused", Keyring::Empty, {refresh}},
      {"refresh 403", OLD_RECORD, status(403), ticket_reply(), "refused", Keyring::Empty, {refresh}},
      {"refresh unreachable", OLD_RECORD, CLOSE, ticket_reply(), "offline", Keyring::Unchanged, {refresh}},
      {"refresh 500", OLD_RECORD, status(500), ticket_reply(), "offline", Keyring::Unchanged, {refresh}},
      {"refresh without refreshToken", OLD_RECORD, ok({{"token", NEW_ACCESS}}), ticket_reply(), "offline", Keyring::Unchanged, {refresh}},
      {"rotated token of 15 bytes", OLD_RECORD, refreshed_reply("123456789012345"), ticket_reply(), "no-vault", Keyring::Unchanged, {refresh}},
      // The refresh reply comes late, so that the keyring is stopped before it is written to.
      {"rotated record not written", OLD_RECORD, delayed(refreshed_reply(), 1.0), ticket_reply(), "no-vault", Keyring::Unchanged, {refresh}, true},
      {"ticket 403 after the rotation", OLD_RECORD, refreshed_reply(), status(403), "refused", Keyring::Empty, {refresh, ticket}},
      {"ticket 503", OLD_RECORD, refreshed_reply(), status(503), "offline", Keyring::Rotated, {refresh, ticket}},
      // Sent once: a request never rides the connection that the refresh used.
      {"ticket dropped", OLD_RECORD, refreshed_reply(), CLOSE, "offline", Keyring::Rotated, {refresh, ticket}},
      {"success", OLD_RECORD, refreshed_reply(), ticket_reply(), std::nullopt, Keyring::Rotated, {refresh, ticket}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The keyring, the request log, the routes and the watermark are reset in every round, since
    // the rounds share one fixture.
    ASSERT_TRUE(delete_record_secret(record_entry_id()).ok());
    if (c.stored) put_secret(*c.stored);
    write_file(service_dir() / "requests.jsonl", "");
    set_routes({{"POST /api/auth/refresh", c.refresh}, {"POST /api/sso/ticket", c.ticket}});
    SIGNED_OUT_WATERMARK.store(-1);

    std::string log;
    std::optional<std::string> address;
    if (c.keyring_hangs_after_refresh) {
      // Made before the hand-off starts, so the watcher is already looking when the refresh
      // request arrives.
      KeyringHangsAfter hang(refresh);
      address = run(log);
      // The daemon has to run again before the checks below, which read the keyring themselves.
      const auto stopped_at = hang.resume();
      ASSERT_TRUE(stopped_at);
      const auto sent = requests();
      ASSERT_FALSE(sent.empty());
      // Checks that the case tested what it claims. The reply leaves 1.0 s after the request, so a
      // request noted at 100.0 needs the stop before 101.0; a later one could let the record be
      // written first.
      EXPECT_LT(*stopped_at, sent[0]["time"].get<double>() + c.refresh["delay"].get<double>())
          << "the keyring was stopped only after the refresh reply";
    } else {
      address = run(log);
    }
    // Holds for failures too, even without a record: the stamp is taken over whatever becomes of
    // the hand-off.
    EXPECT_EQ(SIGNED_OUT_WATERMARK.load(), 1234);
    EXPECT_FALSE(fs::exists(lock_file()));
    EXPECT_EQ(request_paths(), c.sent);
    if (c.failure) {
      EXPECT_FALSE(address);
      expect_log(log, {"start: own sign-in (" + *c.failure + ")"});
    } else {
      // The address keeps path, query and fragment of the start page in one parameter. Their ?, =,
      // & and # are encoded, because a bare & would end the parameter and a bare # would start the
      // fragment of the outer address.
      EXPECT_EQ(address, std::string(API_BASE) + "/api/sso/session?ticket=tkt%2B0123456789%2Fabcdef%3D"
                         "&next=%2Fapp%2Fhearthline%3Fstandalone%3D1%26sv%3D1.0.0.14%23top");
      expect_log(log, {"start: shared session \u2192 ticket hand-off"});
    }

    const auto sent = requests();
    if (!sent.empty()) {
      // In each case that sends anything, the refresh comes first and uses the stored token.
      EXPECT_EQ(sent[0]["body"], R"({"refreshToken":")" + OLD_REFRESH + R"("})");
    }
    if (sent.size() > 1) {
      // The ticket is requested with the access token from the refresh reply; the record itself
      // holds no access token.
      EXPECT_EQ(sent[1]["headers"]["authorization"], "Bearer " + NEW_ACCESS);
    }

    const auto secret = stored_secret();
    switch (c.after) {
      case Keyring::Empty: EXPECT_FALSE(secret); break;
      case Keyring::Unchanged: EXPECT_EQ(secret, c.stored); break;
      case Keyring::Rotated: {
        auto record = load_shared_record(record_entry_id());
        ASSERT_TRUE(record.ok() && record.value());
        EXPECT_EQ(record.value()->user_id, "u-old");
        EXPECT_EQ(record.value()->refresh_token, NEW_REFRESH);
        EXPECT_GT(record.value()->updated_at, 5);
        break;
      }
    }
  }
}

// A hand-off that its process asks to stop (it is about to die before any window exists) ends
// before its next step with the lock free, and the refresh and the rotated record's write are
// one step: the stored record is never one whose token the service has rotated away.
TEST_F(Handoff, AStoppedHandoffEndsAtAStepBoundaryWithAValidRecord) {
  plenwick_test::ScopedEnv env("VELTO_SIGNIN_DIR", dir().string());
  json slow_refresh = refreshed_reply();
  // Half a second gives the test time to see the request and set the flag while the reply is still
  // pending.
  slow_refresh["delay"] = 0.5;
  set_routes({{"POST /api/auth/refresh", slow_refresh}, {"POST /api/sso/ticket", ticket_reply()}});

  // First half: the flag is set before the start. The watermark is still taken over, but no
  // request goes out and the record stays.
  std::atomic<bool> stop{true};
  put_secret(OLD_RECORD);
  std::string log = stderr_of([&] { EXPECT_FALSE(run_signin_handoff(START_URL, &stop).ok()); });
  EXPECT_EQ(SIGNED_OUT_WATERMARK.load(), 1234);
  EXPECT_EQ(request_paths(), std::vector<std::string>{});
  EXPECT_EQ(stored_secret(), std::optional<std::string>(OLD_RECORD));
  EXPECT_FALSE(fs::exists(lock_file()));

  stop = false;
  // Second half: the flag is set between request and reply. The service will rotate the token in
  // any case, so the hand-off has to finish writing the new record and may stop only then.
  log += stderr_of([&] {
    std::thread handoff([&] { EXPECT_FALSE(run_signin_handoff(START_URL, &stop).ok()); });
    while (request_paths().empty()) std::this_thread::sleep_for(10ms);
    stop = true;  // the refresh is on its way
    // Joined inside the capture, so that whatever the thread logs is part of the text checked at
    // the end.
    handoff.join();
  });
  // The ticket request is missing although its route would answer: the flag was seen at the
  // boundary after the refresh.
  EXPECT_EQ(request_paths(), std::vector<std::string>{"/api/auth/refresh"});
  auto record = load_shared_record(record_entry_id());
  ASSERT_TRUE(record.ok() && record.value());
  EXPECT_EQ(record.value()->refresh_token, NEW_REFRESH);
  EXPECT_FALSE(fs::exists(lock_file()));
  expect_log(log, {});  // the halves log nothing; the setup step writes the line
}

// ---------------------------------------------------------------------------------------------
// A lock that another holder keeps: about DEVICE_LOCK_TIMEOUT of waiting, then busy, and nothing
// sent or changed.

class OperationsBusy : public Handoff {};

TEST_F(OperationsBusy, MintAndForgetGiveUpAsBusy) {
  put_secret(OLD_RECORD);
  // A fresh lock that nobody will release; it is too young to be taken over, so waiting is all
  // that is left.
  hold_lock();
  set_routes({{"POST /api/sso/ticket", ticket_reply()},
              {"POST /api/sso/client-session", session_reply("u-1", NEW_REFRESH)}});
  const auto start = steady_clock::now();
  base::Result<bool> result = true;
  const std::string log = stderr_of([&] { result = mint_task(dir(), ACCESS); });
  const auto waited = steady_clock::now() - start;
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text, "busy");
  expect_log(log, {"mint: busy"});
  // The lower bound shows that the operation really waited for the lock instead of giving up at
  // the first look.
  EXPECT_GE(waited, DEVICE_LOCK_TIMEOUT);
  EXPECT_LT(waited, 2 * DEVICE_LOCK_TIMEOUT);  // one wait, not two (a busy machine adds to one)

  // The same for forget, with a shorter wait in its store.
  SigninStore s = store();
  // The waiting time belongs to the store, so this one can be shortened without touching the
  // general limit.
  s.lock_timeout = 200ms;
  auto forgot = forget(s);
  ASSERT_FALSE(forgot.ok());
  EXPECT_EQ(forgot.error().text(), "busy");

  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(stored_secret(), OLD_RECORD);
  // Without the lock, forget must not record a sign-out either: the stamp is the one from SetUp.
  EXPECT_EQ(read_file(stamp_file()), "1234\n");
  EXPECT_TRUE(fs::exists(lock_file()));  // the other holder's file stays
}

TEST_F(OperationsBusy, HandoffGivesUpAsBusyWithTheWatermarkSet) {
  put_secret(OLD_RECORD);
  hold_lock();
  set_routes({{"POST /api/auth/refresh", refreshed_reply()}, {"POST /api/sso/ticket", ticket_reply()}});
  const auto start = steady_clock::now();
  std::string log;
  auto address = run(log);
  const auto waited = steady_clock::now() - start;
  EXPECT_FALSE(address);
  expect_log(log, {"start: own sign-in (busy)"});
  // The lock was never obtained, so the watermark must have been set without it. A busy lock thus
  // does not hide an earlier sign-out.
  EXPECT_EQ(SIGNED_OUT_WATERMARK.load(), 1234);
  EXPECT_GE(waited, DEVICE_LOCK_TIMEOUT);
  EXPECT_LT(waited, 2 * DEVICE_LOCK_TIMEOUT);  // one wait, not two (a busy machine adds to one)
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(stored_secret(), OLD_RECORD);
}

// ---------------------------------------------------------------------------------------------
// No keyring daemon on the bus (run with --no-keyring).

class OperationsNoKeyring : public Handoff {
 protected:
  // Repeats the parts of the other SetUp methods that work without a keyring instead of calling
  // them: the first of them deletes the record and asserts that this succeeded, which needs the
  // daemon.
  void SetUp() override {
    plenwick_test::require_test_env();
    set_routes(json::object());
    write_file(service_dir() / "requests.jsonl", "");
    fs::create_directories(dir());
    write_file(stamp_file(), "1234\n");
  }
  // Empty for the same reason: the inherited version would turn to the keyring.
  void TearDown() override {}
};

TEST_F(OperationsNoKeyring, EveryOperationEndsAsNoVault) {
  set_routes({{"POST /api/sso/ticket", ticket_reply()},
              {"POST /api/sso/client-session", session_reply("u-1", NEW_REFRESH)},
              {"POST /api/auth/refresh", refreshed_reply()}});
  // Start as successes, so that the failures checked below must come from the tasks.
  base::Result<bool> minted = true, forgot = true;
  std::string handoff_log;
  const std::string log = stderr_of([&] {
    minted = mint_task(dir(), ACCESS);
    forgot = forget_task(dir());
  });
  ASSERT_FALSE(minted.ok());
  EXPECT_EQ(minted.error().text, "no-vault");
  ASSERT_FALSE(forgot.ok());
  EXPECT_EQ(forgot.error().text, "no-vault");
  expect_log(log, {"mint: no-vault", "forget: no-vault"});
  // mint reached the keyring only after both requests; forget stopped before its logout.
  EXPECT_EQ(request_paths(), (std::vector<std::string>{"/api/sso/ticket", "/api/sso/client-session"}));
  // Forget gave up before its stamping step, so a sign-out that did not take place is not
  // recorded.
  EXPECT_EQ(read_file(stamp_file()), "1234\n");

  // Set back so that the 1234 found below comes from this hand-off.
  SIGNED_OUT_WATERMARK.store(-1);
  EXPECT_FALSE(run(handoff_log));
  expect_log(handoff_log, {"start: own sign-in (no-vault)"});
  EXPECT_EQ(SIGNED_OUT_WATERMARK.load(), 1234);
  // Still the two requests of the mint: the hand-off found no readable record and had nothing to
  // refresh.
  EXPECT_EQ(requests().size(), 2u);
  EXPECT_FALSE(fs::exists(lock_file()));
}

// ---------------------------------------------------------------------------------------------
// The log writer

TEST(SigninLog, LinesOfManyThreadsStayWhole) {
  constexpr int THREADS = 8, LINES = 200;
  const std::string captured = stderr_of([] {
    std::vector<std::thread> writers;
    for (int t = 0; t < THREADS; ++t)
      writers.emplace_back([t] {
        // Each thread repeats a letter of its own, from a to h, 300 times. If two lines ran into
        // each other, the result would match none of the allowed ones.
        const std::string text = "thread " + std::to_string(t) + " " + std::string(300, 'a' + t);
        for (int i = 0; i < LINES; ++i) signin_log(text);
      });
    // Joined within the capture, so no line can arrive after the text has been taken.
    for (auto& w : writers) w.join();
  });
  std::set<std::string> allowed;
  for (int t = 0; t < THREADS; ++t)
    allowed.insert("[velto-signin] thread " + std::to_string(t) + " " + std::string(300, 'a' + t));
  int count = 0;
  size_t at = 0;
  // Checks each line as a whole against the allowed set, which catches torn and mixed lines alike,
  // and counts it.
  for (size_t nl; (nl = captured.find('\n', at)) != std::string::npos; at = nl + 1, ++count)
    ASSERT_TRUE(allowed.count(captured.substr(at, nl - at))) << captured.substr(at, nl - at);
  // The position ends right after the last line feed, so equality means that no unfinished line is
  // left over.
  EXPECT_EQ(at, captured.size());
  // 8 threads with 200 lines make 1600. A lost line would pass the check in the loop but not this
  // one.
  EXPECT_EQ(count, THREADS * LINES);
}

}  // namespace
