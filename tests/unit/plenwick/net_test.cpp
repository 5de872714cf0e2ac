// The service client against the test environment's HTTPS service on the panel's host (its
// certificate from the test CA in the trust store): what each request puts on the wire, how
// replies are classified, and that no server can hold a request past the time-outs.

#include <plenwick/net.h>

#include <algorithm>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <sstream>
#include <vector>

#include "test_support.h"

using namespace plenwick;
using namespace std::chrono;
using nlohmann::json;

namespace {

const std::string PANEL_HOST(API_BASE.substr(8));
const std::string TICKET = "tk-0123456789abcdef";  // 19 bytes

// The variable must be set before the first call: getenv gives a null pointer otherwise, and a
// path cannot be built from that.
std::filesystem::path service_dir() { return std::getenv("VELTO_SERVICE_DIR"); }

// The fake service re-reads routes.json on every request: replace it whole, never in place.
void set_routes(const json& routes) {
  const auto path = service_dir() / "routes.json";
  // The side file lies in the same directory, so the rename stays within one file system and swaps
  // the name in one step. A request that arrives meanwhile finds either the old table or the new
  // one.
  plenwick_test::write_file(path.string() + ".new", routes.dump());
  std::filesystem::rename(path.string() + ".new", path);
}

// The requests the service receives from the moment this is made.
class RequestLog {
 public:
  // Remembers how long the log is now, so make the object before sending the requests it should
  // see. The file must already exist, or file_size throws.
  RequestLog() : m_from(std::filesystem::file_size(path())) {}

  // Reads the whole file again and parses what lies past the remembered length: with 300 bytes at
  // construction and 420 now, the last 120. A second call gives the earlier requests again along
  // with newer ones. The file must not shrink in between, since substr throws when its start lies
  // past the end.
  std::vector<json> taken() const {
    std::vector<json> out;
    std::istringstream lines(plenwick_test::read_file(path()).substr(m_from));
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) out.push_back(json::parse(line));
    return out;
  }

 private:
  static std::filesystem::path path() { return service_dir() / "requests.jsonl"; }
  // An offset in bytes, not a number of lines.
  std::uintmax_t m_from;
};

// Collects everything the process writes to standard error while it lives.
class StderrCapture {
 public:
  // Redirects descriptor 2 itself, so output that bypasses the stderr stream is caught as well.
  // The flush comes first so that text buffered earlier still goes to the real standard error.
  StderrCapture() : m_file(std::tmpfile()) {
    std::fflush(stderr);
    m_saved = dup(STDERR_FILENO);
    dup2(fileno(m_file), STDERR_FILENO);
  }
  // Puts standard error back before the temporary file is closed, also when a failed ASSERT leaves
  // the scope before text() was called.
  ~StderrCapture() {
    restore();
    std::fclose(m_file);
  }
  // Ends the capture and then gives the text; what is written afterwards goes to the real standard
  // error. The duplicated descriptor shares its file offset with m_file, so reading has to start
  // with a rewind.
  std::string text() {
    restore();
    std::string out;
    std::rewind(m_file);
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, m_file)) > 0;) out.append(buf, n);
    return out;
  }

 private:
  // Runs at most once in effect: m_saved turns to -1, so the destructor does nothing after text().
  void restore() {
    if (m_saved < 0) return;
    // Must come before dup2, while descriptor 2 still leads to the temporary file; otherwise the
    // buffered rest would miss the capture.
    std::fflush(stderr);
    dup2(m_saved, STDERR_FILENO);
    close(m_saved);
    m_saved = -1;
  }
  FILE* m_file;
  // The original standard error, or -1 once it has been put back.
  int m_saved = -1;
};

// A listening socket on 127.0.0.1 that never accepts: the kernel completes the connection,
// then nothing ever answers.
class SilentServer {
 public:
  // The port in the zeroed address is 0, which lets the kernel pick a free one; getsockname then
  // writes the chosen port back into addr. Failure aborts, because the fatal assertions of
  // GoogleTest cannot be used in a constructor.
  SilentServer() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        listen(m_fd, 16) != 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      std::abort();
    m_port = ntohs(addr.sin_port);
  }
  ~SilentServer() { close(m_fd); }
  int port() const { return m_port; }

 private:
  int m_fd = -1;
  int m_port = 0;
};

// A port on 127.0.0.1 where nothing listens.
int closed_port() {
  // The socket closes when the function returns, after the port number has been copied into the
  // result, so a later connection finds no listener.
  SilentServer taken;
  return taken.port();
}

// GoogleTest builds a new fixture object for each test, so no client, and no connection it may
// keep open, passes from one test to the next. The route table is emptied before and after, so
// programmed replies do not carry over either.
class Net : public ::testing::Test {
 protected:
  void SetUp() override {
    plenwick_test::require_test_env();
    set_routes(json::object());
  }
  void TearDown() override { set_routes(json::object()); }
  HttpClient http = signin_http_client();
};

// The bytes of a text that the fake service decoded as Latin-1 (as Python does with headers).
std::string latin1_bytes(const std::string& utf8) {
  // Latin-1 ends at U+00FF, so a decoded byte takes at most two bytes in UTF-8 and each pair folds
  // back into one. The byte C3 arrives as C3 83: (C3 & 1F) << 6 is C0, and 83 & 3F adds 03, which
  // gives C3 again.
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    // A lead byte at the very end is copied as it is, so the ++i below cannot step past the text.
    if (b < 0x80 || i + 1 == utf8.size()) out += static_cast<char>(b);
    else out += static_cast<char>(((b & 0x1F) << 6) | (utf8[++i] & 0x3F));
  }
  return out;
}

// The JSON library makes an object of a braced list when every element is a pair that starts with
// a string, so this yields a route entry with two members.
json ok_json(json value) { return {{"status", 200}, {"json", std::move(value)}}; }

// Holds just the members the client reads. The cases further down remove or retype one at a time
// to show which are required.
const json SESSION = {{"user", {{"id", "u-1"}}}, {"token", "acc"}, {"refreshToken", "ref"}};
const json TOKENS = {{"token", "acc2"}, {"refreshToken", "ref2"}};

}  // namespace

// Makes the four calls in a fixed order on one client, then compares the recorded requests with
// the expected table index by index. A new call has to be added at the same place in both.
TEST_F(Net, EachRequestAsTheServiceReceivesIt) {
  // The member "other" shows that unknown members in a ticket reply do no harm.
  set_routes({{"POST /api/sso/ticket", ok_json({{"ticket", TICKET}, {"other", 1}})},
              {"POST /api/sso/client-session", ok_json(SESSION)},
              {"POST /api/auth/refresh", ok_json(TOKENS)},
              {"POST /api/auth/logout", {{"status", 204}}}});
  // Has two jobs: the word SECRET is what the captured standard error is searched for, and the
  // two-byte character shows that the header carries the token's raw bytes.
  const std::string access = "acc-SECRET-\xC3\xA9-value";
  RequestLog log;
  std::string logged;
  {
    // The scope limits the capture to the ticket request, the one call here that is given an
    // access token.
    StderrCapture err;
    auto ticket = request_ticket(http, access);
    ASSERT_TRUE(ticket.ok());
    EXPECT_EQ(*ticket, TICKET);
    logged = err.text();
  }
  EXPECT_EQ(logged.find("SECRET"), std::string::npos) << logged;

  // The ticket holds a quote, a slash and a non-ASCII character. The expected body escapes the
  // quote alone and keeps the other two as they are.
  auto session = redeem_ticket(http, "t\"1/\xC3\xA9");
  ASSERT_TRUE(session.ok());
  EXPECT_EQ(session->user_id, "u-1");
  EXPECT_EQ(session->token, "acc");
  EXPECT_EQ(session->refresh_token, "ref");
  auto tokens = refresh_tokens(http, "r+/=");
  ASSERT_TRUE(tokens.ok());
  EXPECT_EQ(tokens->token, "acc2");
  EXPECT_EQ(tokens->refresh_token, "ref2");
  logout_everywhere(http, "r-1");

  // An empty authorization means that the header must be missing altogether, not merely blank.
  struct Expected {
    std::string path;
    std::optional<std::string> authorization;
    std::string body;
  };
  // Bodies are compared as text, so the order of members and the escaping count: "everywhere" has
  // to come before "refreshToken".
  const Expected expected[] = {
      {"/api/sso/ticket", "Bearer " + access, R"({"panel":"tarnovel-desktop"})"},
      {"/api/sso/client-session", std::nullopt, "{\"ticket\":\"t\\\"1/\xC3\xA9\"}"},
      {"/api/auth/refresh", std::nullopt, R"({"refreshToken":"r+/="})"},
      {"/api/auth/logout", std::nullopt, R"({"everywhere":true,"refreshToken":"r-1"})"},
  };
  const auto taken = log.taken();
  // Fatal, because the loop indexes both lists with the same i.
  ASSERT_EQ(taken.size(), std::size(expected));
  for (size_t i = 0; i < taken.size(); ++i) {
    const json& r = taken[i];
    const json& h = r["headers"];
    SCOPED_TRACE(expected[i].path);
    EXPECT_EQ(r["scheme"], "https");
    EXPECT_EQ(r["port"], 443);
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(r["host"], PANEL_HOST);
    EXPECT_EQ(r["target"], expected[i].path);  // no query
    EXPECT_EQ(h.value("user-agent", ""), "VeltoDesktop-Signin/0.1.0");
    EXPECT_EQ(h.value("content-type", ""), "application/json");
    // The length counts bytes, not characters: the client-session body shows 19 characters but has
    // 20 bytes, as its last letter takes two.
    EXPECT_EQ(h.value("content-length", ""), std::to_string(expected[i].body.size()));
    EXPECT_FALSE(h.contains("cookie"));
    EXPECT_FALSE(h.contains("expect"));
    if (expected[i].authorization) {
      // The fake service logs header values as Latin-1: compare the raw bytes.
      EXPECT_EQ(latin1_bytes(h.value("authorization", "")), *expected[i].authorization);
    } else {
      EXPECT_FALSE(h.contains("authorization"));
    }
    EXPECT_EQ(r.value("body", ""), expected[i].body);
  }
}

// The table fixes the order of the checks. A 401 or 403 is Refused and a 404, 500 or 502 is
// Unavailable, even with a well-formed body; a 200 whose body cannot be used is BadReply. A 307
// takes the class of the reply it leads to, except towards plain http.
TEST_F(Net, RepliesAreClassified) {
  enum class Call { Ticket, Redeem, Refresh };
  // Folds the three different result types into one optional error, where empty means success, so
  // that a single loop can compare them.
  const auto run = [this](Call call) -> std::optional<NetError> {
    switch (call) {
      case Call::Ticket: {
        auto r = request_ticket(http, "acc");
        return r.ok() ? std::nullopt : std::optional(r.error());
      }
      case Call::Redeem: {
        auto r = redeem_ticket(http, TICKET);
        return r.ok() ? std::nullopt : std::optional(r.error());
      }
      case Call::Refresh: {
        auto r = refresh_tokens(http, "ref");
        return r.ok() ? std::nullopt : std::optional(r.error());
      }
    }
    // Reached by none of the three enumerators; it gives the lambda a value on the path after the
    // switch.
    return NetError::BadReply;
  };
  const auto path_of = [](Call call) {
    return call == Call::Ticket ? "/api/sso/ticket"
           : call == Call::Redeem ? "/api/sso/client-session"
                                  : "/api/auth/refresh";
  };
  // Sits exactly on the lower limit: the next case drops one character and must fail.
  const json good_ticket = ok_json({{"ticket", "0123456789abcdef"}});  // 16 bytes
  const json text = {{"status", 200}, {"body", "<html>signed in</html>"},
                     {"content_type", "text/html"}};
  struct Case {
    const char* what;
    Call call;
    json reply;
    std::optional<NetError> error;
  };
  const std::optional<NetError> OK;
  // Some cases isolate one cause. The numeric ticket has 19 digits, so it fails for its type and
  // not its length. The body cut short is BadReply, not Unavailable, because a status had already
  // arrived. Empty session tokens pass at this level, while an empty user id does not.
  const Case cases[] = {
      {"ticket of 16 bytes", Call::Ticket, good_ticket, OK},
      {"ticket of 15 bytes", Call::Ticket, ok_json({{"ticket", "0123456789abcde"}}),
       NetError::BadReply},
      {"ticket as a number", Call::Ticket, ok_json({{"ticket", 1234567890123456789}}),
       NetError::BadReply},
      {"204, no body", Call::Ticket, {{"status", 204}}, NetError::BadReply},
      {"200, empty body", Call::Ticket, {{"status", 200}, {"body", ""}}, NetError::BadReply},
      {"401 with a good body", Call::Ticket, {{"status", 401}, {"json", good_ticket["json"]}},
       NetError::Refused},
      {"403 with text", Call::Ticket, {{"status", 403}, {"body", "forbidden"}},
       NetError::Refused},
      {"404", Call::Ticket, {{"status", 404}, {"body", "not here"}}, NetError::Unavailable},
      {"500 with a good body", Call::Ticket, {{"status", 500}, {"json", good_ticket["json"]}},
       NetError::Unavailable},
      {"302 without a Location", Call::Ticket, {{"status", 302}}, NetError::Unavailable},
      {"200, HTML", Call::Ticket, text, NetError::BadReply},
      {"200, not UTF-8", Call::Ticket,
       {{"status", 200}, {"body_b64", "eyJ0aWNrZXQiOiIwMTIzNDU2Nzg5YWJjZGVm/yJ9"}},
       NetError::BadReply},
      {"200, JSON and more", Call::Ticket,
       {{"status", 200}, {"body", R"({"ticket":"0123456789abcdef"} {})"}}, NetError::BadReply},
      {"200, JSON with blanks around", Call::Ticket,
       {{"status", 200}, {"body", " \n{\"ticket\":\"0123456789abcdef\"}\r\n\t"}}, OK},
      {"200, body cut short", Call::Ticket,
       {{"status", 200}, {"body", R"({"ticket":"0123456789abcdef"})"}, {"body_cut", 10}},
       NetError::BadReply},
      {"connection dropped before any reply", Call::Ticket, {{"close", true}},
       NetError::Unavailable},
      {"307 to a good reply", Call::Ticket,
       {{"status", 307}, {"headers", {{"Location", "/api/moved"}}}, {"body", "moved"}}, OK},
      {"307 to a refusal", Call::Ticket,
       {{"status", 307}, {"headers", {{"Location", "/api/refused"}}}}, NetError::Refused},
      // A 307 re-sends the body, which may hold a refresh token: never over plain http.
      {"307 to plain http", Call::Ticket,
       {{"status", 307}, {"headers", {{"Location", "http://" + PANEL_HOST + "/api/moved"}}}},
       NetError::Unavailable},
      {"array", Call::Ticket, ok_json(json::array()), NetError::BadReply},
      {"session", Call::Redeem, ok_json(SESSION), OK},
      {"session with empty tokens", Call::Redeem,
       ok_json({{"user", {{"id", "u"}}}, {"token", ""}, {"refreshToken", ""}}), OK},
      {"session, empty user id", Call::Redeem,
       ok_json({{"user", {{"id", ""}}}, {"token", "a"}, {"refreshToken", "r"}}),
       NetError::BadReply},
      {"session, numeric user id", Call::Redeem,
       ok_json({{"user", {{"id", 7}}}, {"token", "a"}, {"refreshToken", "r"}}),
       NetError::BadReply},
      {"session, numeric token", Call::Redeem,
       ok_json({{"user", {{"id", "u"}}}, {"token", 1}, {"refreshToken", "r"}}),
       NetError::BadReply},
      {"session without refreshToken", Call::Redeem,
       ok_json({{"user", {{"id", "u"}}}, {"token", "a"}}), NetError::BadReply},
      {"session, a JSON string", Call::Redeem, ok_json("u-1"), NetError::BadReply},
      {"session 401", Call::Redeem, {{"status", 401}}, NetError::Refused},
      {"session 500", Call::Redeem, {{"status", 500}}, NetError::Unavailable},
      {"tokens", Call::Refresh, ok_json(TOKENS), OK},
      {"tokens, both empty", Call::Refresh, ok_json({{"token", ""}, {"refreshToken", ""}}), OK},
      {"tokens without token", Call::Refresh, ok_json({{"refreshToken", "r"}}),
       NetError::BadReply},
      {"tokens, null refreshToken", Call::Refresh,
       ok_json({{"token", "a"}, {"refreshToken", nullptr}}), NetError::BadReply},
      {"tokens, array", Call::Refresh, ok_json(json::array({"a", "r"})), NetError::BadReply},
      {"tokens 403", Call::Refresh, {{"status", 403}, {"json", TOKENS}}, NetError::Refused},
      {"tokens 502", Call::Refresh, {{"status", 502}}, NetError::Unavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Replaces the whole table for each case, so no reply is left from the one before. The last
    // two entries are where the redirect cases lead.
    set_routes({{std::string("POST ") + path_of(c.call), c.reply},
                {"* /api/moved", good_ticket},
                {"* /api/refused", {{"status", 401}}}});
    EXPECT_EQ(run(c.call), c.error);
  }
}

// A one-time ticket must be redeemed once: a connection that the service drops without an
// answer, after an earlier request on the same client, is a failure, not a second try.
TEST_F(Net, DroppedConnectionAfterAnEarlierRequestIsNotSentAgain) {
  set_routes({{"POST /api/sso/ticket", ok_json({{"ticket", TICKET}})},
              {"POST /api/sso/client-session", {{"close", true}}}});
  RequestLog log;
  // This success comes first so that the client has a finished exchange behind it, and perhaps an
  // open connection, when the next request is dropped.
  ASSERT_TRUE(request_ticket(http, "a-1").ok());
  auto session = redeem_ticket(http, TICKET);
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.error(), NetError::Unavailable);
  // The log also holds the ticket request, hence the count by target: exactly one redeem attempt
  // may have arrived.
  const auto taken = log.taken();
  EXPECT_EQ(std::count_if(taken.begin(), taken.end(),
                          [](const json& r) { return r["target"] == "/api/sso/client-session"; }),
            1);
}

TEST_F(Net, LogoutIgnoresEveryFailure) {
  // Naming json in each entry gives the braced list one element type, which the range-for needs.
  for (const json& reply : {json{{"status", 500}}, json{{"close", true}},
                            json{{"status", 401}, {"body", "x"}}}) {
    set_routes({{"POST /api/auth/logout", reply}});
    RequestLog log;
    logout_everywhere(http, "r-1");  // returns nothing, whatever happens
    // The log object is new in each round, so 1 means that this logout was sent and not repeated
    // after its failure.
    EXPECT_EQ(log.taken().size(), 1u) << reply.dump();
  }
}

// A line break inside the token would end the Authorization header early. Tokens with a line feed,
// carriage return, NUL or DEL are therefore turned down before anything is sent, and the caller
// sees Unavailable as for a lost connection. A tab and an empty token do go out.
TEST_F(Net, AccessTokenThatCannotStandInAHeaderIsNeverSent) {
  set_routes({{"POST /api/sso/ticket", ok_json({{"ticket", TICKET}})}});
  struct Case {
    std::string access;
    bool sent;
  };
  // The explicit length 3 keeps the NUL inside the string; built from the literal alone, it would
  // end after "a".
  const Case cases[] = {
      {"acc\n", false}, {"a\rb", false}, {std::string("a\0b", 3), false},
      {"a\x7f", false}, {"a\tb", true},  {"", true},
  };
  for (const auto& c : cases) {
    // Dumping as JSON makes control characters visible in the trace, and the replace handler keeps
    // invalid UTF-8 from throwing.
    SCOPED_TRACE(json(c.access).dump(-1, ' ', false, json::error_handler_t::replace));
    RequestLog log;
    auto ticket = request_ticket(http, c.access);
    EXPECT_EQ(log.taken().size(), c.sent ? 1u : 0u);
    if (c.sent) EXPECT_TRUE(ticket.ok());
    else EXPECT_EQ(ticket.error(), NetError::Unavailable);
  }
}

TEST_F(Net, UntrustedCertificateOrNoServerIsUnavailable) {
  // The path has a good reply waiting, so a request that got through to it would succeed and be
  // noticed.
  set_routes({{"* /api/sso/ticket", ok_json({{"ticket", TICKET}})}});
  const std::string bearer = "acc";
  // The names under .invalid are reserved and never resolve, so the last address fails at the name
  // lookup.
  const std::string urls[] = {
      "https://" + PANEL_HOST + ":9443/api/sso/ticket",              // another CA
      "https://127.0.0.1:" + std::to_string(closed_port()) + "/x",  // nothing listens
      "https://absent.invalid/api/sso/ticket",                       // no such name
  };
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    RequestLog log;
    auto reply = http.post_json(url, "{}", &bearer);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), NetError::Unavailable);
    EXPECT_TRUE(log.taken().empty());  // the request never got past the handshake
  }
  // The same client still works afterwards.
  EXPECT_TRUE(request_ticket(http, "acc").ok());
}

// Servers that accept and then stall at each stage. They run side by side, each with its own
// client, so the whole test takes about as long as the slowest case.
TEST_F(Net, StalledServersEndWithinTheTimeOuts) {
  // Has to outlive the runs, which it does: their results are collected further down in this test.
  SilentServer silent;
  const std::string silent_at = "127.0.0.1:" + std::to_string(silent.port());
  const json body = {{"ticket", TICKET}};
  // Set once for all runs, which share the one table; the separate paths keep them apart.
  set_routes({
      {"POST /t/hang", {{"hang", true}}},
      {"POST /t/body-hang", {{"status", 200}, {"json", body}, {"body_hang", true}}},
      // Headers after 5 s and the body 5 s later: each within its own limit.
      {"POST /t/slow", {{"status", 200}, {"json", body}, {"delay", 5}, {"body_delay", 5}}},
  });
  struct Case {
    const char* what;
    std::string url;
    std::optional<NetError> error;
    seconds at_least, at_most;
  };
  const std::string base(API_BASE);
  // The bounds tell the limits apart: a missing handshake ends after 4 to 6 s, a missing status or
  // body after 8 to 11 s. The slow case needs 5 + 5 = 10 s and still succeeds, so the limit
  // applies to each stage and not to the sum.
  const Case cases[] = {
      {"no TLS handshake", "https://" + silent_at + "/x", NetError::Unavailable, 4s, 6s},
      {"no status", "http://" + silent_at + "/x", NetError::Unavailable, 8s, 11s},
      {"no status after TLS", base + "/t/hang", NetError::Unavailable, 8s, 11s},
      {"no body after the status", base + "/t/body-hang", NetError::BadReply, 8s, 11s},
      {"slow status, slow body", base + "/t/slow", std::nullopt, 10s, 13s},
  };
  std::vector<std::future<std::pair<std::optional<NetError>, steady_clock::duration>>> runs;
  for (const auto& c : cases) {
    // The async policy forces a thread for each run. The default policy may put the work off until
    // get(), and the runs would then follow one another. The address is copied into the closure.
    runs.push_back(std::async(std::launch::async, [url = c.url] {
      HttpClient client = signin_http_client();
      const auto start = steady_clock::now();
      auto reply = client.post_json(url, "{}");
      // A stall can surface in either step, in the request itself or in reading the reply, so both
      // feed the same error.
      std::optional<NetError> error;
      if (!reply.ok()) error = reply.error();
      else if (auto value = read_reply_json(*reply); !value.ok()) error = value.error();
      return std::pair(error, steady_clock::now() - start);
    }));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    const auto [error, took] = runs[i].get();
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(error, cases[i].error);
    // Allows for a timer that fires a little early: a lower bound of 8 s accepts 7.8 s.
    EXPECT_GE(took, cases[i].at_least - 200ms);
    EXPECT_LE(took, cases[i].at_most);
  }
}
