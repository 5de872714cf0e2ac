// The two readers of a page message must never disagree: whatever the quick reader accepts,
// the general reader reads the same way. Checked on a table of messages and on mutants of
// it; the mutants also go through the router, which must answer each once or drop it.

#include <gtest/gtest.h>

#include <random>

#include <framework/detail/page_message.h>
#include <framework/detail/router.h>

#include "fakes.h"

using fw::detail::PageMessage;
using fw::detail::read_page_message_general;
using fw::detail::read_page_message_quick;
using namespace fwtest;
using namespace std::literals;

namespace {

// The envelopes and the router in the mutant test share this key, so a mutant whose key survives
// the edits can still be dispatched.
constexpr const char* KEY = "k3y-5ecret-0123456789abcdef";

// Writes the members in the order `cmd`, `key`, body, with no white space, which is the form the
// quick reader accepts. Both arguments go in unescaped, so a caller can place escapes or broken
// bytes in them. `body` is one or more complete members without the outer braces.
std::string envelope(std::string_view cmd, std::string_view body) {
  return std::string(R"({"cmd":")") + std::string(cmd) + R"(","key":")" + KEY + "\"," + std::string(body) + "}";
}

// `many_keys(2)` gives `"args":{"k0":0,"k1":1}`. It is used on both sides of the bound: 1024 keys
// are read, 1025 are refused.
std::string many_keys(int n) {
  std::string s = R"("args":{)";
  for (int i = 0; i < n; ++i) s += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return s + "}";
}

// `nested(2)` gives `"args":{"a":[[]]}`. The object around the arrays counts as a container too,
// so `nested(63)` makes 64 of them inside the message object.
std::string nested(int depth) { return R"("args":{"a":)" + std::string(depth, '[') + std::string(depth, ']') + "}"; }

// Messages as the page API writes them: the quick reader takes every one.
const std::vector<std::string>& page_api_messages() {
  // The entry of 1 MiB must stay last, because a test below fetches it with `back()`. The list is
  // built once, on the first call.
  static const std::vector<std::string> all = {
      envelope("tts_stop", R"("args":{})"),
      envelope("velto_open_window", R"("args":{"url":"https://panel.velto.example/app?x=1","width":800.5,"height":-1,"label":null,"title":""})"),
      envelope("tts_speak", R"("args":{"text":"سلام دنیا 😀 \"q\" \\ \/ \b\f\n\r\t \u0000 \u001f \u00e9 \u20AC","lang":"fa-IR","rate":1.5})"),
      envelope("velto_update_begin", R"("args":{"filename":"a.exe","total":18446744073709551615})"),
      envelope("velto_window_ctl", R"("args":{"op":"size","width":1e3,"height":0.25,"flags":[true,false,null,{"x":[]}],"nested":{"a":{"b":"c"}}})"),
      envelope("x", R"("args":{"t":true,"f":false,"n":null,"s":"","o":{},"a":[]})"),
      envelope("x", R"("args":{"text":"x","text":"yy","other":1,"text":"zzz"})"),  // a repeated key
      envelope("x", R"("args":null)"),
      envelope("x", R"("args":"a string")"),
      envelope("x", R"("args":[1,"two",{"3":3}])"),
      envelope("x", R"("args":-0)"),
      envelope("x", R"("args":true)"),
      envelope("velto_bytes", R"("raw":"AAEC/w==")"),
      envelope("velto_bytes", R"("raw":"")"),
      envelope("", R"("args":{})"),
      envelope("plugin:event|listen", R"("args":{"event":"velto://update-progress","handler":7})"),
      envelope("x", many_keys(1024)),
      envelope("x", nested(63)),  // the deepest container that stays within the bound
      envelope("x", R"("args":{"n":["\"]"],"s":"\"]"})"),
      envelope("x", "\"args\":{\"text\":\"a\x7f\"}"),
      // Escaped surrogates: pairs, and lone ones as the engine writes them in UTF-8 (U+FFFD).
      envelope("x", R"("args":{"text":"\ud83d\ude00 \uDBFF\uDFFF"})"),
      envelope("x", R"("args":{"text":"\ud800","b":"\udc00x","c":"\ud800\u0041","d":"\ud800\ud800\udc00"})"),
      envelope("x", R"("args":{"text":"\\ud800","n":{"x":["\ud800"]}})"),
      envelope(R"(x\udfff)", R"("args":{"text":"\ud83d"})"),
      // A byte-order mark inside a string is a character like any other.
      envelope("x", "\"args\":{\"text\":\"\xef\xbb\xbf\"}"),
      envelope("\xef\xbb\xbfx", R"("args":"\ufeff")"),
      envelope("x", R"("args":{"data":")" + std::string(1 << 20, 'A') + "\"}"),
  };
  return all;
}

// Messages the quick reader leaves to the general one, well formed or not.
const std::vector<std::string>& other_messages() {
  // Being listed here does not mean being malformed: another member order or a space is valid
  // JSON, and the quick reader merely declines it. Literals such as `\xbf" "0` are split because a
  // hex escape would otherwise swallow the digit after it. The `sv` suffix keeps the text beyond
  // the embedded zero byte. The `substr(0, 40)` entry ends inside the key, which takes up
  // characters 19 to 45.
  static const std::vector<std::string> all = {
      "",
      "null",
      "[]",
      R"("just a string")",
      "{}",
      std::string(R"({"key":")") + KEY + R"(","cmd":"x","args":{}})",  // another order
      std::string(R"({ "cmd":"x","key":")") + KEY + R"(","args":{}})",  // white space
      envelope("x", R"("args":{ "a":1})"),
      envelope("x", R"("args":{"a":1 })"),
      envelope("x", R"("args":{"a":1},"extra":2)"),
      envelope("x", R"("args":{},"raw":"AAEC")"),  // raw wins over args
      envelope("x", R"("raw":"AAEC","args":{})"),
      envelope("x", R"("raw":5)"),
      envelope("x", R"("raw":null)"),
      envelope("x", R"("other":1)"),
      envelope("x", R"("args":{"text":"\x"})"),
      envelope("x", R"("args":{"text":"\u12"})"),
      envelope("x", R"("args":{"text":"\u12G4"})"),
      envelope("x", "\"args\":{\"text\":\"a\tb\"}"),  // a raw control character
      envelope("x", "\"args\":{\"text\":\"\xc3\"}"),            // cut sequence
      envelope("x", "\"args\":{\"text\":\"\xc0\xaf\"}"),        // overlong
      envelope("x", "\"args\":{\"text\":\"\xed\xa0\x80\"}"),    // an encoded surrogate
      envelope("x", "\"args\":{\"text\":\"\xf4\x90\x80\x80\"}"),  // above U+10FFFF
      envelope("x", "\"args\":{\"text\":\"\xe2\x82\"}"),
      envelope("x", "\"args\":{\"text\":\"\xf0\x9f\x98\"}"),
      envelope("x", "\"args\":{\"text\":\"\xff\"}"),
      envelope("x", R"("args":{"n":01})"),
      envelope("x", R"("args":{"n":1.})"),
      envelope("x", R"("args":{"n":-})"),
      envelope("x", R"("args":{"n":1e400})"),
      envelope("x", R"("args":{"n":nul})"),
      envelope("x", R"("args":{"n":truex})"),
      envelope("x", R"("args":{"n":[1,]})"),
      envelope("x", R"("args":{"n":[1})"),
      envelope("x", R"("args":{"n":{"a"}})"),
      envelope("x", R"("args":{"n":"unterminated})"),
      envelope("x", R"("args":{"n":1,})"),
      envelope("x", R"("args":{,})"),
      envelope("x", R"("args":{"a":1}})"),
      envelope("x", R"("args":{"a":1})").substr(0, 40),
      envelope("x", R"("args":{"a":1})") + " ",
      envelope("x", R"("args":{"a":1})") + "x",
      std::string(R"({"cmd":5,"key":")") + KEY + R"(","args":{}})",
      std::string(R"({"cmd":"x","key":5,"args":{}})"),
      std::string(R"({"cmd":"x","args":{}})"),
      envelope("x", many_keys(1025)),
      envelope("x", nested(64)),
      envelope("x", nested(200000)),
      envelope("x", R"("args":)" + std::string(100000, '[') + std::string(100000, ']')),
      std::string(200000, '['),
      envelope("x", "\"args\":{\"a\":\"b\0c\"}"sv),
      // A byte-order mark outside a string: only in front of the whole text is it skipped.
      "\xef\xbb\xbf" + envelope("x", R"("args":{})"),
      envelope("x", "\"args\":\xef\xbb\xbf" "0"),
      envelope("x", "\"args\":\xef\xbb\xbf-1.5"),
      envelope("x", "\"args\":\xef\xbb\xbftrue"),
      envelope("x", "\"args\":\xef\xbb\xbf\"s\""),
      envelope("x", "\"args\":\xef\xbb\xbf{}"),
      envelope("x", "\"args\":[\xef\xbb\xbf" "1]"),
      envelope("x", "\"args\":{\"a\":\xef\xbb\xbf" "1}"),
      envelope("x", "\"args\":{\"a\":\xef\xbb\xbfnull}"),
      envelope("x", "\"args\":{\"a\":\xef\xbb\xbf[]}"),
      envelope("x", "\"args\":{\xef\xbb\xbf\"a\":1}"),
      envelope("x", "\"raw\":\xef\xbb\xbf\"AAEC\""),
  };
  return all;
}

// `quick` must hold a value, since it is dereferenced unchecked. A failed ASSERT leaves only this
// helper, so a caller that wants to stop has to ask for the failure itself.
void expect_same(std::string_view text, const std::optional<PageMessage>& quick) {
  auto general = read_page_message_general(text);
  ASSERT_TRUE(general.message.has_value()) << text.substr(0, 120);
  EXPECT_TRUE(*quick == *general.message) << text.substr(0, 120);
  // JSON equality treats 1 and 1.0 as the same number and the dump does not, so comparing the
  // texts also catches a difference in number type. Dumping also throws on invalid UTF-8, which
  // neither reader may let through.
  if (quick->body == PageMessage::Body::Args) {
    EXPECT_EQ(quick->args.dump(), general.message->args.dump());
  }
}

}  // namespace

TEST(PageMessage, QuickReaderTakesThePageApisMessagesAndReadsThemAsTheGeneralOne) {
  for (const auto& text : page_api_messages()) {
    auto quick = read_page_message_quick(text);
    // Fatal, because `expect_same` dereferences the result.
    ASSERT_TRUE(quick.has_value()) << text.substr(0, 120);
    expect_same(text, quick);
  }
  auto big = read_page_message_quick(page_api_messages().back());
  EXPECT_EQ(big->args["data"].get_ref<const std::string&>().size(), size_t(1) << 20);
  auto surrogates = read_page_message_quick(
      envelope("x", R"("args":{"text":"\ud800","b":"\udc00x","c":"\ud800\u0041","d":"\ud800\ud800\udc00"})"));
  EXPECT_EQ(surrogates->args.dump(), "{\"text\":\"\xef\xbf\xbd\",\"b\":\"\xef\xbf\xbdx\",\"c\":\"\xef\xbf\xbd"
                                     "A\",\"d\":\"\xef\xbf\xbd\xf0\x90\x80\x80\"}");
  // The second part is an escaped backslash followed by ordinary letters. It must stay as text and
  // not be taken for a surrogate.
  EXPECT_EQ(read_page_message_quick(envelope("x", R"("args":{"t":"\ud83d\ude00\\ud800"})"))->args["t"],
            "\xf0\x9f\x98\x80\\ud800");
  auto repeated = read_page_message_quick(envelope("x", R"("args":{"text":"x","text":"yy","other":1,"text":"zzz"})"));
  // The last value of a repeated key wins but keeps the place of the first: `text` stays ahead of
  // `other` and holds `zzz`.
  EXPECT_EQ(repeated->args.dump(), R"({"text":"zzz","other":1})");
}

TEST(PageMessage, QuickReaderDeclinesEverythingElse) {
  for (const auto& text : other_messages()) {
    EXPECT_FALSE(read_page_message_quick(text).has_value()) << text.substr(0, 120);
  }
  // What the general reader makes of some of them.
  EXPECT_STREQ(read_page_message_general("[]").unreadable, "not a JSON object");
  EXPECT_STREQ(read_page_message_general(R"({"cmd":5})").unreadable, "no command name");
  // Going over a bound still gives a message, with the reason in `refusal`. Text that cannot be
  // read gives its reason in `unreadable` instead.
  EXPECT_EQ(read_page_message_general(envelope("x", many_keys(1025))).message->refusal, "too many keys in one object");
  EXPECT_EQ(read_page_message_general(envelope("x", nested(64))).message->refusal, "nested too deeply");
  EXPECT_TRUE(read_page_message_general(envelope("x", nested(63))).message->refusal.empty());
  // A `raw` that is not a string is kept apart from missing arguments, as a body kind of its own.
  EXPECT_EQ(read_page_message_general(envelope("x", R"("raw":5)")).message->body, PageMessage::Body::BadRaw);
  EXPECT_EQ(read_page_message_general(envelope("x", R"("args":{},"raw":"AAEC")")).message->body,
            PageMessage::Body::Raw);
  EXPECT_STREQ(read_page_message_general(envelope("x", "\"args\":\xef\xbb\xbf" "0")).unreadable, "not a JSON object");
  EXPECT_STREQ(read_page_message_general(envelope("x", "\"args\":{\"a\":\xef\xbb\xbf" "1}")).unreadable,
               "not a JSON object");
  // In front of the whole text the mark is skipped and the command reads normally, unlike the
  // marks inside the message in the two checks above.
  EXPECT_EQ(read_page_message_general("\xef\xbb\xbf" + envelope("x", R"("args":{})")).message->cmd, "x");
}

TEST(PageMessage, MutantsReadTheSameAndAreAnsweredOnceOrDropped) {
  auto table = make_table({"x", "tts_stop"});
  // The handler takes only `x` and returns false for other names. `tts_stop` is granted but not
  // taken, so mutants also cover allowed calls without a handler.
  fw::detail::Router router(KEY, table, [](fw::CommandCall& call) {
    if (call.name != "x") return false;
    // `get_if` gives null when the payload holds raw bytes instead of JSON, and such a call is
    // answered with the text `bytes`.
    const Json* args = std::get_if<Json>(&call.payload);
    // The replacing error handler keeps `dump` from throwing on invalid UTF-8, so the call is
    // resolved in that case too.
    call.reply.resolve(args ? Json(args->dump(-1, ' ', false, Json::error_handler_t::replace)) : Json("bytes"));
    return true;
  });
  auto app = std::make_shared<FakeApp>();
  auto webview = std::make_shared<FakeWebview>("main", "main");

  std::vector<std::string> seeds;
  // The size limit keeps the huge and very deep messages out, since each round copies a seed and
  // parses it up to three times.
  for (const auto& t : page_api_messages())
    if (t.size() < 4096) seeds.push_back(t);
  for (const auto& t : other_messages())
    if (t.size() < 4096) seeds.push_back(t);
  // Drawn from JSON punctuation, digits, the letters of literals and escapes, control characters
  // and pieces of UTF-8 sequences, so that an edit often lands near something valid.
  const std::string alphabet = "{}[]\":,\\ u0123456789abcdefEtrnl-+.\t\n\x01\x7f\xc3\xa9\xed\xa0\xf0\x9f\xff";
  // The fixed seed makes a run repeatable with the same standard library. The distribution may
  // give other numbers in another library, so the totals at the end are checked only against a
  // minimum.
  std::mt19937 rng(20261231);
  // Gives an index from 0 to n - 1. `n` must not be 0, because n - 1 would wrap round to the
  // largest value.
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };

  // These counters show that the loop really exercised each path. Without them, edits that broke
  // nearly every message would let the test pass while comparing almost nothing.
  int quick_taken = 0;
  int answered = 0, dropped = 0;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 30000; ++i) {
    std::string m = seeds[pick(seeds.size())];
    // One to three edits. The check for an empty string protects `pick(m.size())`, both for the
    // empty seed and after an edit has erased everything.
    for (int edits = 1 + int(pick(3)); edits > 0 && !m.empty(); --edits) {
      size_t at = pick(m.size());
      switch (pick(5)) {
        case 0: m.erase(at, 1); break;
        case 1: m.insert(at, 1, alphabet[pick(alphabet.size())]); break;
        case 2: m[at] = alphabet[pick(alphabet.size())]; break;
        // The replacement may equal the old byte, and the next case may erase 0 bytes, so some
        // mutants are the same as their seed.
        case 3: m.erase(at, pick(8)); break;
        case 4: m.insert(at, "\xef\xbb\xbf"); break;  // a byte-order mark
      }
    }
    if (auto quick = read_page_message_quick(m)) {
      ++quick_taken;
      expect_same(m, quick);
      // This leaves the loop and not the test, so the captured error output is still collected
      // below. It also stops at the first bad mutant instead of reporting thousands.
      if (testing::Test::HasFailure()) break;
    }

    // A fresh answer for each mutant, so the count belongs to this message alone.
    Answer a;
    if (router.handle(m, local_origin(), webview, app, a.reply()) == fw::detail::Router::Outcome::Dropped) {
      ++dropped;
      // A dropped message must never touch its reply. Every other outcome has to answer exactly
      // once, refusals included.
      EXPECT_EQ(a.count, 0) << m.substr(0, 120);
    } else {
      ++answered;
      EXPECT_EQ(a.count, 1) << m.substr(0, 120);
    }
    if (testing::Test::HasFailure()) break;
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), dropped);  // one line for each drop, none else
  // The mutants reach every side: the quick reader, answers and drops.
  EXPECT_GT(quick_taken, 1000);
  EXPECT_GT(answered, 1000);
  EXPECT_GT(dropped, 1000);
}
