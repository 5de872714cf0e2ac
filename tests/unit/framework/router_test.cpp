/*
 * Sends message texts through a router and checks both the outcome it returns and the answer that
 * reaches the caller. A message without the right key is dropped with no answer, while a keyed one
 * counts as dispatched even when the answer is a refusal or an argument error. The fixture
 * supplies the access table, one plugin group and a handler for the plain commands, so a test only
 * varies the message, the window label and the origin. Handlers answer through the reply in the
 * call, at once, later from a task, or by letting it drop.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <framework/detail/router.h>

#include "fakes.h"

using namespace fwtest;
using Outcome = fw::detail::Router::Outcome;

namespace {

constexpr const char* KEY = "k3y-5ecret-0123456789abcdef";

// n empty containers in a row: "{},{},..." or "[],[],...".
std::string many_empty(int n, std::string_view item) {
  std::string s;
  for (int i = 0; i < n; ++i) (s += i ? "," : "") += item;
  return s;
}

// Builds the message as raw text, with nothing escaped, so that callers can pass broken JSON. The
// rest argument takes the place of the whole args member: passing "raw":"AAEC" gives a message
// with cmd, key and raw but no args.
std::string message(std::string_view cmd, std::string_view rest = R"("args":{})", std::string_view key = KEY) {
  return std::string(R"({"cmd":")") + std::string(cmd) + R"(","key":")" + std::string(key) + "\"," +
         std::string(rest) + "}";
}

class RouterTest : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, so the table is ready when the router's
  // constructor takes it; keep it declared above the router. Commands listed here pass the table
  // for the main window, and some have no handler on purpose, to reach the not-found answers.
  RouterTest()
      : table(make_table({"velto_echo", "velto_forgets", "velto_task", "velto_bytes", "tarnovel_devtools",
                          "plugin:grp|known", "plugin:grp|unknown", "plugin:nogroup|x"})),
        router(KEY, table, [this](fw::CommandCall& call) { return dispatch(call); }) {
    router.add_core_group("grp", [](fw::CommandCall& call, std::string_view cmd) {
      // The group is given the part after the bar: for plugin:grp|known that is "known". Returning
      // false makes the router answer that the command was not found.
      if (cmd != "known") return false;
      call.reply.resolve(Json("group answered"));
      return true;
    });
  }

  // Returns true when the command belongs to this handler, whether or not it has answered yet.
  // False leaves the reply to the router, which rejects it as not found.
  bool dispatch(fw::CommandCall& call) {
    if (call.name == "velto_echo") {
      // Answers with the length in bytes, not characters, which lets the tests see exactly how the
      // text was decoded. A missing or mistyped argument is rejected with the reader's own error
      // text.
      auto text = fw::read_string(call, "text");
      if (text.ok())
        call.reply.resolve(Json(text->size()));
      else
        call.reply.reject(text.error().text);
      return true;
    }
    if (call.name == "velto_forgets") return true;  // a body that never answers
    if (call.name == "velto_task") {
      // The call moves into the task, which keeps the reply alive after dispatch returns. The
      // runtime is looked up before the lambda is built, since C++17 evaluates the object
      // expression before the arguments, so call.app is still valid there.
      call.app->runtime().spawn([call = std::move(call)]() mutable { call.reply.resolve(Json("later")); });
      return true;
    }
    if (call.name == "velto_bytes") {
      // The pointer is null when the payload holds JSON instead of decoded bytes, and the answer
      // then is "json".
      const auto* bytes = std::get_if<std::vector<uint8_t>>(&call.payload);
      call.reply.resolve(bytes ? Json(*bytes) : Json("json"));
      return true;
    }
    return false;
  }

  Outcome send(const std::string& msg, Answer& a, std::string label = "main",
               fw::CallOrigin origin = local_origin()) {
    return router.handle(msg, origin, std::make_shared<FakeWebview>(label, label), app, a.reply());
  }

  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  fw::CommandAccessTable table;
  fw::detail::Router router;
};

}  // namespace

TEST_F(RouterTest, DispatchesToTheHandler) {
  Answer a;
  // The accented letter takes two bytes in UTF-8, so five characters give 6.
  EXPECT_EQ(send(message("velto_echo", R"("args":{"text":"héllo"})"), a), Outcome::Dispatched);
  EXPECT_EQ(a.count, 1);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, "6");
}

TEST_F(RouterTest, UnreadableOrUnkeyedMessagesAreDroppedWithOneLineAndNoAnswer) {
  // Has the same length as KEY and differs only in the last character, so a comparison that stops
  // early or checks only the length would let it through. Longer, shorter and empty keys are among
  // the messages below. In the message cut at 40 characters the key starts after 27, so the text
  // ends 13 characters into it.
  const std::string wrong_key = "k3y-5ecret-0123456789abcdeX";
  for (const std::string& msg : {
           std::string(""),
           std::string("not json"),
           std::string(R"(["cmd","velto_echo"])"),
           std::string(R"("just a string")"),
           std::string(R"({"cmd":5,"key":")") + KEY + "\"}",
           std::string(R"({"key":")") + KEY + "\"}",
           std::string(R"({"cmd":"velto_echo","args":{}})"),
           std::string(R"({"cmd":"velto_echo","key":null})"),
           message("velto_echo", R"("args":{"text":"payload-text"})", wrong_key),
           message("velto_echo", R"("args":{})", std::string(KEY) + "x"),
           message("velto_echo", R"("args":{})", std::string(KEY).substr(1)),
           message("velto_echo", R"("args":{})", ""),
           message("velto_echo", R"("args":{"text":"x"})").substr(0, 40),  // cut short
           message("velto_echo", R"("args":[)" + many_empty(100000, "{}") + "]", wrong_key),
           message("velto_echo", R"("args":{"text":"x"},"pad":[)" + many_empty(100000, "{}") + "]", wrong_key),
       }) {
    Answer a;
    testing::internal::CaptureStderr();
    Outcome o;
    {
      // The block ends the local reply's life before the checks, so an answer sent by its
      // destructor would be counted as well.
      auto reply = a.reply();
      o = router.handle(msg, local_origin(), std::make_shared<FakeWebview>("main", "main"), app, std::move(reply));
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(o, Outcome::Dropped) << msg;
    EXPECT_EQ(a.count, 0) << msg;  // no answer at all, not even the dropped-reply fallback
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // The log line must repeat neither the right key, nor the wrong one that was sent, nor the
    // arguments.
    EXPECT_EQ(err.find(KEY), std::string::npos) << err;
    EXPECT_EQ(err.find(wrong_key), std::string::npos) << err;
    EXPECT_EQ(err.find("payload-text"), std::string::npos) << err;
  }
}

TEST_F(RouterTest, NotFoundAndRefusalTexts) {
  struct Case {
    std::string cmd, label, text;
  };
  // The first three commands are in the access table but nobody handles them: dispatch returns
  // false, the group returns false, or no group has that name. The last three are refused by the
  // table, one because of its window label and two because they have no entry.
  for (const auto& [cmd, label, text] : std::vector<Case>{
           {"tarnovel_devtools", "main", "Command tarnovel_devtools not found"},
           {"plugin:grp|unknown", "main", "Command plugin:grp|unknown not found"},
           {"plugin:nogroup|x", "main", "plugin nogroup not found"},
           {"velto_echo", "velto-game", "Command velto_echo not allowed by ACL"},
           {"tts_stop", "main", "Command tts_stop not allowed by ACL"},  // in no table
           {"plugin:window|close", "main", "Command plugin:window|close not allowed by ACL"},
       }) {
    Answer a;
    EXPECT_EQ(send(message(cmd), a, label), Outcome::Dispatched) << cmd;
    EXPECT_EQ(a.count, 1) << cmd;
    EXPECT_FALSE(a.ok) << cmd;
    EXPECT_EQ(a.text, text) << cmd;
  }
  Answer group;
  send(message("plugin:grp|known"), group);
  EXPECT_EQ(group.text, "\"group answered\"");
}

TEST_F(RouterTest, RefusedRemoteOriginRunsNothing) {
  Answer a;
  send(message("velto_echo", R"("args":{"text":"x"})"), a, "main", remote_origin("http://panel.velto.example/"));
  EXPECT_EQ(a.text, "Command velto_echo not allowed by ACL");
  Answer b;
  send(message("velto_echo", R"("args":{"text":"x"})"), b, "main",
       remote_origin("https://panel.velto.example/app/hearthline"));
  EXPECT_EQ(b.text, "1");
  // The router keeps the last address parsed: a change of address is always seen.
  for (const auto& [url, text] : std::vector<std::pair<std::string, std::string>>{
           {"https://other.example/", "Command velto_echo not allowed by ACL"},
           {"https://panel.velto.example/app/hearthline", "1"},
           {"https://panel.velto.example/app/hearthline", "1"},
           {"not an address", "Command velto_echo not allowed by ACL"},
           {"https://a.velto.example/", "1"},
       }) {
    Answer c;
    send(message("velto_echo", R"("args":{"text":"x"})"), c, "main", remote_origin(url));
    EXPECT_EQ(c.text, text) << url;
  }
}

TEST_F(RouterTest, HandlerThatForgetsToAnswerStillSettles) {
  Answer a;
  // The handler returns true without settling, so the reply rejects itself when the call is
  // destroyed, before send returns.
  send(message("velto_forgets"), a);
  EXPECT_EQ(a.count, 1);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, fw::DROPPED_REPLY_TEXT);
}

TEST_F(RouterTest, TaskAnswersLaterFromAWorker) {
  // Shared with the callback, which runs on a worker thread and may outlast a failed wait in this
  // test.
  auto a = std::make_shared<Answer>();
  std::promise<void> done;
  fw::Reply reply([a, &done](bool ok, std::string text) {
    {
      std::lock_guard lock(a->mutex);
      ++a->count;
      a->ok = ok;
      a->text = std::move(text);
    }
    // Signals only after the fields are written and the lock is released. The waiting thread can
    // then read the text without taking the mutex, because a ready future makes the earlier writes
    // visible.
    done.set_value();
  });
  EXPECT_EQ(router.handle(message("velto_task"), local_origin(), std::make_shared<FakeWebview>("main", "main"), app,
                          std::move(reply)),
            Outcome::Dispatched);
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(a->text, "\"later\"");
}

TEST_F(RouterTest, HostilePayloadsAreAnsweredNotCrashed) {
  const std::string deep_array(200000, '[');
  const std::string deep_object = [] {
    std::string s;
    for (int i = 0; i < 100000; ++i) s += R"({"a":)";
    return s + "1" + std::string(100000, '}');
  }();
  const std::string many_keys = [] {
    // Quadratic to insert into an ordered object: bounded, not parsed whole.
    std::string s = R"("args":{"text":"x")";
    for (int i = 0; i < 200000; ++i) s += ",\"k" + std::to_string(i) + "\":1";
    return s + "}";
  }();
  struct Case {
    std::string rest;
    bool ok;
    std::string text;
  };
  // The numbers expected on success are byte counts. An escaped NUL does not end the string, so a,
  // NUL, b gives 3; of two text members the last wins, so "yy" gives 2; U+FFFD takes three bytes.
  // Depth is limited but the number of containers is not: 100000 empty objects pass, and the same
  // list followed by 70 nested arrays is refused.
  for (const auto& [rest, ok, text] : std::vector<Case>{
           {many_keys, false, "invalid args for command `velto_echo`: too many keys in one object"},
           {R"("args":{"text":)" + std::string(200000, '[') + std::string(200000, ']') + "}", false,
            "invalid args for command `velto_echo`: nested too deeply"},
           {R"("args":)" + deep_object, false, "invalid args for command `velto_echo`: nested too deeply"},
           {R"("args":"a string")", false,
            "invalid args `text` for command `velto_echo`: command velto_echo missing required key text"},
           {R"("args":[1,2,3])", false,
            "invalid args `text` for command `velto_echo`: command velto_echo missing required key text"},
           {R"("args":null)", false,
            "invalid args `text` for command `velto_echo`: command velto_echo missing required key text"},
           {R"("args":{"text":{"nested":[1,{"x":null}]}})", false,
            "invalid args `text` for command `velto_echo`: invalid type: map, expected a string"},
           {R"("args":{"text":"a\u0000b"})", true, "3"},
           {R"("args":{"text":")" + std::string(1 << 20, 'x') + "\"}", true, std::to_string(1 << 20)},
           {R"("args":{"text":"x","text":"yy"})", true, "2"},
           // Many empty containers are read whole, as any other argument.
           {R"("args":{"text":"x","o":[)" + many_empty(100000, "{}") + "]}", true, "1"},
           {R"("args":{"text":"x","a":[)" + many_empty(100000, "[]") + "]}", true, "1"},
           {R"("args":[)" + many_empty(100000, "{}") + "]", false,
            "invalid args `text` for command `velto_echo`: command velto_echo missing required key text"},
           {R"("args":{"text":"x","o":[)" + many_empty(100000, "{}") + "," + std::string(70, '[') +
                std::string(70, ']') + "]}",
            false, "invalid args for command `velto_echo`: nested too deeply"},
           {R"("args":{"text":"\ud800"})", true, "3"},  // a lone surrogate reads as U+FFFD
           {R"("raw":"AAEC")", false,
            "invalid args `text` for command `velto_echo`: the call carried raw bytes, not JSON arguments"},
       }) {
    Answer a;
    // Failure messages show only the first 80 characters, since some of these inputs run to
    // hundreds of thousands.
    ASSERT_EQ(send(message("velto_echo", rest), a), Outcome::Dispatched) << rest.substr(0, 80);
    EXPECT_EQ(a.count, 1) << rest.substr(0, 80);
    EXPECT_EQ(a.ok, ok) << rest.substr(0, 80);
    EXPECT_EQ(a.text, text) << rest.substr(0, 80);
  }
  // Unreadable as a whole (deep nesting before any key): dropped.
  for (const std::string& msg : {deep_array, deep_array + std::string(200000, ']')}) {
    Answer a;
    testing::internal::CaptureStderr();
    EXPECT_EQ(send(msg, a), Outcome::Dropped);
    testing::internal::GetCapturedStderr();
  }
}

TEST_F(RouterTest, RawBytesArriveDecoded) {
  struct Case {
    const char* raw;
    bool ok;
    std::string text;
  };
  // Padding may be left out: AAEC gives 0, 1, 2, and the bits of "/w" are 111111 and 110000, whose
  // first eight make 255. A lone character holds six bits, too few for a byte. Padding in the
  // middle, the URL-safe letters and spaces are refused.
  for (auto [raw, ok, text] : std::initializer_list<Case>{
           {"", true, "[]"},
           {"AAEC/w==", true, "[0,1,2,255]"},
           {"AAEC/w", true, "[0,1,2,255]"},
           {"aGk=", true, "[104,105]"},
           {"a", false, "invalid raw payload for command `velto_bytes`: not base64"},
           {"aGk=aGk=", false, "invalid raw payload for command `velto_bytes`: not base64"},
           {"a-b_", false, "invalid raw payload for command `velto_bytes`: not base64"},
           {"aG k", false, "invalid raw payload for command `velto_bytes`: not base64"},
       }) {
    Answer a;
    send(message("velto_bytes", std::string(R"("raw":")") + raw + "\""), a);
    EXPECT_EQ(a.count, 1) << raw;
    EXPECT_EQ(a.ok, ok) << raw;
    EXPECT_EQ(a.text, text) << raw;
  }
  Answer not_string;
  // A raw member that is not a string is an error, whereas a message with neither raw nor args
  // still reaches the handler, with a payload that is not bytes.
  send(message("velto_bytes", R"("raw":5)"), not_string);
  EXPECT_FALSE(not_string.ok);
  Answer no_args;
  send(message("velto_bytes", R"("other":1)"), no_args);
  EXPECT_EQ(no_args.text, "\"json\"");
}
