#include <plenwick/record.h>

#include <gtest/gtest.h>

#include <plenwick/directory.h>

using namespace plenwick;

namespace {

const std::string TOKEN = "abcdefghijklmnop";  // 16 bytes

std::string object(const std::string& members) { return "{" + members + "}"; }
std::string valid_members() {
  return "\"v\":1,\"user_id\":\"u-1\",\"refresh_token\":\"" + TOKEN + "\"";
}

}  // namespace

TEST(SharedRecordCreate, UserIdRule) {
  const std::pair<std::string, bool> cases[] = {
      {std::string(64, 'a'), true}, {"A-z_09", true}, {std::string(65, 'a'), false},
      {"", false}, {"a b", false}, {"a.b", false}, {"\xC3\xA9", false}, {"a/b", false},
  };
  for (const auto& [id, ok] : cases) EXPECT_EQ(SharedRecord::create(id, TOKEN).has_value(), ok) << id;
}

TEST(SharedRecordCreate, RefreshTokenRule) {
  const std::pair<std::string, bool> cases[] = {
      {std::string(16, 'x'), true}, {std::string(4096, 'x'), true},
      {std::string(15, 'x'), false}, {std::string(4097, 'x'), false},
      {"+/=.~_-abcdefghijklmnop", true}, {TOKEN + " ", false}, {TOKEN + "%", false},
      {TOKEN + "\"", false}, {TOKEN + "\xC3\xA9", false}, {TOKEN + "\\", false},
  };
  for (const auto& [token, ok] : cases)
    EXPECT_EQ(SharedRecord::create("u", token).has_value(), ok) << token;
  EXPECT_TRUE(has_bad_token_byte("a b"));
  EXPECT_FALSE(has_bad_token_byte("+-./=_~Az9"));
}

TEST(SharedRecordCreate, StampsNow) {
  const auto before = now_ms();
  auto r = SharedRecord::create("u-1", TOKEN);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->v, 1);
  EXPECT_GE(r->updated_at, before);
  EXPECT_LE(r->updated_at, now_ms());
}

TEST(RecordToJson, ExactBytes) {
  SharedRecord r{1, "u-1", TOKEN, 1767225600123};
  EXPECT_EQ(record_to_json(r),
            "{\"v\":1,\"user_id\":\"u-1\",\"refresh_token\":\"abcdefghijklmnop\","
            "\"updated_at\":1767225600123}");
  r.updated_at = -5;
  EXPECT_EQ(record_to_json(r).substr(record_to_json(r).size() - 16), "\"updated_at\":-5}");
  // Escapes for what a record never holds; a text that is not UTF-8 cannot be written.
  r.user_id = "a\"\n";
  EXPECT_NE(record_to_json(r).find("\"user_id\":\"a\\\"\\n\""), std::string::npos);
  r.user_id = "\xff";
  EXPECT_EQ(record_to_json(r), "");
}

TEST(RecordFromJson, RoundTrip) {
  SharedRecord r{1, "u-1", TOKEN, 1767225600123};
  auto back = record_from_json(record_to_json(r));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->user_id, "u-1");
  EXPECT_EQ(back->refresh_token, TOKEN);
  EXPECT_EQ(back->updated_at, 1767225600123);
}

TEST(RecordFromJson, Table) {
  const std::string t = "\"" + TOKEN + "\"";
  struct Case {
    std::string text;
    bool record;
    std::int64_t updated_at = 0;
  };
  const Case cases[] = {
      {object(valid_members() + ",\"updated_at\":5"), true, 5},
      {object(valid_members()), true, 0},
      {object("\"refresh_token\":" + t + ",\"updated_at\":7,\"user_id\":\"u\",\"v\":1"), true, 7},
      {object(valid_members() + ",\"updated_at\":-9"), true, -9},
      {object(valid_members() + ",\"updated_at\":-9223372036854775808"), true, INT64_MIN},
      {object(valid_members() + ",\"updated_at\":9223372036854775807"), true, INT64_MAX},
      {object(valid_members() + ",\"updated_at\":9223372036854775808"), false},
      {object(valid_members() + ",\"updated_at\":null"), false},
      {object(valid_members() + ",\"updated_at\":1.5"), false},
      {object(valid_members() + ",\"updated_at\":\"5\""), false},
      // version
      {object("\"v\":2,\"user_id\":\"u\",\"refresh_token\":" + t), false},
      {object("\"v\":1.0,\"user_id\":\"u\",\"refresh_token\":" + t), false},
      {object("\"v\":1e0,\"user_id\":\"u\",\"refresh_token\":" + t), false},
      {object("\"v\":\"1\",\"user_id\":\"u\",\"refresh_token\":" + t), false},
      {object("\"v\":256,\"user_id\":\"u\",\"refresh_token\":" + t), false},
      {object("\"user_id\":\"u\",\"refresh_token\":" + t), false},
      {object("\"v\":1,\"refresh_token\":" + t), false},
      {object("\"v\":1,\"user_id\":\"u\""), false},
      // member names: exact, after escapes; extras skipped; duplicates refused
      {object("\"v\":1,\"user_\\u0069d\":\"u\",\"refresh_token\":" + t), true},
      {object("\"V\":1,\"user_id\":\"u\",\"refresh_token\":" + t), false},
      {object(valid_members() + ",\"extra\":{\"v\":2,\"v\":3,\"a\":[1,{}]}"), true},
      {object(valid_members() + ",\"extra\":null,\"more\":[1,2]"), true},
      {object(valid_members() + ",\"v\":1"), false},
      {object(valid_members() + ",\"x\":1,\"x\":1"), false},
      {object("\"v\":1,\"user_id\":{\"a\":1},\"refresh_token\":" + t), false},
      {object("\"v\":1,\"user_id\":\"u\",\"refresh_token\":\"abc\\u0064efghijklmnop\""), true},
      {object("\"v\":1,\"user_id\":\"u\",\"refresh_token\":\"short\""), false},
      // array form
      {"[1,\"u\"," + t + "]", true, 0},
      {"[1,\"u\"," + t + ",42]", true, 42},
      {"[1,\"u\"]", false},
      {"[1,\"u\"," + t + ",42,0]", false},
      {"[1,\"u\"," + t + ",[]]", false},
      {"[]", false},
      // other values, white space and trailing text
      {"\"x\"", false}, {"1", false}, {"true", false}, {"null", false}, {"", false}, {"  ", false},
      {" \t\r\n" + object(valid_members()) + "  \n", true},
      {object(valid_members()) + object(valid_members()), false},
      {object(valid_members()) + "x", false},
      {object(valid_members()) + "\xC2\xA0", false},
      {"\xEF\xBB\xBF" + object(valid_members()), false},
      {object(valid_members()) + "/* c */", false},
      {object(valid_members()) + std::string("\0", 1), false},
      {"{\"v\":1,", false},
  };
  for (const auto& c : cases) {
    auto r = record_from_json(c.text);
    EXPECT_EQ(r.has_value(), c.record) << c.text;
    if (r && c.record) {
      EXPECT_EQ(r->updated_at, c.updated_at) << c.text;
    }
  }
}

// A member of another name may hold any valid JSON value, numbers too large for a double
// included; the named members keep their own rules, and a skipped value must still be JSON.
TEST(RecordFromJson, SkippedMembersHoldAnyValidJson) {
  const std::string t = "\"" + TOKEN + "\"";
  const std::string huge_integer = "1" + std::string(400, '0');
  const std::pair<std::string, bool> cases[] = {
      // out-of-range numbers where the member is skipped
      {object(valid_members() + ",\"x\":1e400"), true},
      {object(valid_members() + ",\"x\":-1e400"), true},
      {object(valid_members() + ",\"x\":1E+999"), true},
      {object("\"x\":1e400," + valid_members()), true},
      {object(valid_members() + ",\"x\":{\"y\":[1e999]}"), true},
      {object(valid_members() + ",\"x\":[[{\"v\":1e999,\"v\":-1e999}],1e999]"), true},
      {object(valid_members() + ",\"x\":" + huge_integer), true},
      {object(valid_members() + ",\"x\":-" + huge_integer + ".5e-3"), true},
      {object(valid_members() + ",\"x\":1e-400"), true},
      {object(valid_members() + ",\"x\":" + std::string(100000, '[') + "1e400" +
              std::string(100000, ']')), true},
      // ... but never in the named members or the array form
      {object("\"v\":1e400,\"user_id\":\"u\",\"refresh_token\":" + t), false},
      {object(valid_members() + ",\"updated_at\":1e400"), false},
      {object(valid_members() + ",\"updated_at\":-1e400"), false},
      {object(valid_members() + ",\"updated_at\":" + huge_integer), false},
      {object(valid_members() + ",\"updated_at\":-" + huge_integer), false},
      {"[1,\"u\"," + t + ",1e400]", false},
      {"[1e400,\"u\"," + t + "]", false},
      // a skipped value that is not JSON still makes the text unreadable
      {object(valid_members() + ",\"x\":1e"), false},
      {object(valid_members() + ",\"x\":01"), false},
      {object(valid_members() + ",\"x\":-"), false},
      {object(valid_members() + ",\"x\":.5"), false},
      {object(valid_members() + ",\"x\":1."), false},
      {object(valid_members() + ",\"x\":+1"), false},
      {object(valid_members() + ",\"x\":NaN"), false},
      {object(valid_members() + ",\"x\":Infinity"), false},
      {object(valid_members() + ",\"x\":[1,]"), false},
      {object(valid_members() + ",\"x\":{\"a\":1,}"), false},
      {object(valid_members() + ",\"x\":{\"a\"}"), false},
      {object(valid_members() + ",\"x\":{1:2}"), false},
      {object(valid_members() + ",\"x\":[1 2]"), false},
      {object(valid_members() + ",\"x\":[1e400"), false},
      {object(valid_members() + ",\"x\":[}"), false},
      {object(valid_members() + ",\"x\":tru"), false},
      {object(valid_members() + ",\"x\":nul"), false},
      {object(valid_members() + ",\"x\":\"\\ud800\""), false},
      {object(valid_members() + ",\"x\":\"\\udc00\""), false},
      {object(valid_members() + ",\"x\":\"\\ud800\\u0041\""), false},
      {object(valid_members() + ",\"x\":\"\\ud83d\\ude00\""), true},
      {object(valid_members() + ",\"x\":\"\\x\""), false},
      {object(valid_members() + ",\"x\":\"\\u00g0\""), false},
      {object(valid_members() + ",\"x\":\"a\tb\""), false},
      {object(valid_members() + ",\"x\":\"\xff\""), false},
      {object(valid_members() + ",\"x\":\"\xC0\xAF\""), false},
      {object(valid_members() + ",\"x\":\"\xED\xA0\x80\""), false},
      {object(valid_members() + ",\"x\":\"\xF0\x9F\x98\x80\\u0000\""), true},
      {object(valid_members() + ",\"x\":\"1e400\""), true},
      {object(valid_members() + ",\"x\":[true,false,null,\"\",{},[],-0,0.5e+1]"), true},
      {object(valid_members() + ",\"\xff\":1"), false},
      {object(valid_members() + ",\"x\":{\"y\":1}}"), false},
      {object(valid_members() + ",\"x\":[1]]"), false},
      {object(valid_members() + std::string(",\"x\":\0", 6)), false},
  };
  for (const auto& [text, record] : cases)
    EXPECT_EQ(record_from_json(text).has_value(), record) << text.substr(0, 200);
}

TEST(RecordEntry, Identity) {
  EXPECT_EQ(record_entry_id().service, "ir.velto.desktop.signin");
  EXPECT_EQ(record_entry_id().account, "shared");
}
