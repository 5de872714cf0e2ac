/*
 * Checks the readers with which a command takes typed values out of its call: page arguments, the
 * calling window and managed state. Each test builds a call by hand, without a router, and looks
 * at the value or the exact error text. Required readers fail on a missing key, while optional
 * ones return an empty optional inside a successful result. A value of the wrong type fails in
 * both kinds.
 */
#include <gtest/gtest.h>

#include "fakes.h"

using namespace fwtest;

namespace {

// Only the name and the payload are set. A test that needs a webview or an application has to add
// it to the returned call.
fw::CommandCall call_with(Json args, std::string name = "velto_cmd") {
  fw::CommandCall c;
  c.name = std::move(name);
  c.payload = std::move(args);
  return c;
}

fw::CommandCall call_with_bytes() {
  fw::CommandCall c;
  c.name = "velto_update_chunk";
  c.payload = std::vector<uint8_t>{1, 2, 3};
  return c;
}

// Gives the part shared by the argument errors, up to the colon and space, so a test spells out
// only the reason. `prefix("k")` starts with "invalid args `k` for command `velto_cmd`".
std::string prefix(const char* key, const char* cmd = "velto_cmd") {
  return std::string("invalid args `") + key + "` for command `" + cmd + "`: ";
}

}  // namespace

TEST(Readers, StringTexts) {
  auto c = call_with(Json::object(), "velto_open_app_window");
  auto r = fw::read_string(c, "url");
  ASSERT_FALSE(r.ok());
  // The command name appears twice, once from the common prefix and once from the reason for a
  // missing key.
  EXPECT_EQ(r.error().text,
            "invalid args `url` for command `velto_open_app_window`: command velto_open_app_window missing "
            "required key url");

  // The key is present but holds a number, so the reason names the type and value found instead of
  // a missing key.
  c = call_with(Json::parse(R"({"url":5})"), "velto_open_app_window");
  r = fw::read_string(c, "url");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text,
            "invalid args `url` for command `velto_open_app_window`: invalid type: integer `5`, expected a string");
}

// One row of a rejection table: the arguments as JSON text and the reason expected after the
// common prefix.
struct WrongType {
  const char* json;
  const char* reason;
};

TEST(Readers, StringRejectsEveryOtherType) {
  // Scalars are quoted with their value in the reason, but null, arrays and objects are named by
  // kind alone. Null is rejected here, although the optional reader takes it as absent.
  for (auto [json, reason] : std::initializer_list<WrongType>{
           {R"({"k":null})", "invalid type: null, expected a string"},
           {R"({"k":true})", "invalid type: boolean `true`, expected a string"},
           {R"({"k":-3})", "invalid type: integer `-3`, expected a string"},
           {R"({"k":2.5})", "invalid type: floating point `2.5`, expected a string"},
           {R"({"k":[]})", "invalid type: sequence, expected a string"},
           {R"({"k":{}})", "invalid type: map, expected a string"},
       }) {
    auto r = fw::read_string(call_with(Json::parse(json)), "k");
    ASSERT_FALSE(r.ok()) << json;
    EXPECT_EQ(r.error().text, prefix("k") + reason) << json;
  }
  // An empty string is a value and not a missing key.
  EXPECT_EQ(*fw::read_string(call_with(Json::parse(R"({"k":""})")), "k"), "");
}

TEST(Readers, OptionalString) {
  // The arrow reaches through the result to the optional inside it: the read succeeded and found
  // nothing. A missing key and an explicit null count alike.
  EXPECT_FALSE(fw::read_optional_string(call_with(Json::object()), "k")->has_value());
  EXPECT_FALSE(fw::read_optional_string(call_with(Json::parse(R"({"k":null})")), "k")->has_value());
  EXPECT_EQ(fw::read_optional_string(call_with(Json::parse(R"({"k":"en-US"})")), "k")->value(), "en-US");
  auto r = fw::read_optional_string(call_with(Json::parse(R"({"k":1})")), "k");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, prefix("k") + "invalid type: integer `1`, expected a string");
}

TEST(Readers, OptionalNumberTakesIntegersAndFractions) {
  struct Case {
    const char* json;
    std::optional<double> value;
  };
  // Integers are converted to double, so 18446744073709551615 is rounded to 2^64. The expected
  // literal is rounded the same way, and the comparison holds.
  for (auto [json, value] : std::initializer_list<Case>{{"{}", std::nullopt},
                                                        {R"({"k":null})", std::nullopt},
                                                        {R"({"k":7})", 7.0},
                                                        {R"({"k":-7})", -7.0},
                                                        {R"({"k":0.25})", 0.25},
                                                        {R"({"k":1e3})", 1000.0},
                                                        {R"({"k":18446744073709551615})", 18446744073709551615.0}}) {
    auto r = fw::read_optional_number(call_with(Json::parse(json)), "k");
    ASSERT_TRUE(r.ok()) << json;
    EXPECT_EQ(*r, value) << json;
  }
  // Nothing is converted from other types: the text `1`, true and a list holding a number are all
  // errors.
  for (const char* json : {R"({"k":"1"})", R"({"k":true})", R"({"k":[1]})"}) {
    auto r = fw::read_optional_number(call_with(Json::parse(json)), "k");
    ASSERT_FALSE(r.ok()) << json;
    EXPECT_NE(r.error().text.find("expected a number"), std::string::npos) << r.error().text;
  }
}

TEST(Readers, OptionalU64TakesWholeNonNegativeIntegersOnly) {
  struct Case {
    const char* json;
    std::optional<uint64_t> value;
  };
  // The last row is the largest value that fits. It must arrive exact, which a detour through
  // double would not allow.
  for (auto [json, value] : std::initializer_list<Case>{{"{}", std::nullopt},
                                                        {R"({"k":null})", std::nullopt},
                                                        {R"({"k":0})", 0},
                                                        {R"({"k":1048576})", 1048576},
                                                        {R"({"k":18446744073709551615})", UINT64_MAX}}) {
    auto r = fw::read_optional_u64(call_with(Json::parse(json)), "k");
    ASSERT_TRUE(r.ok()) << json;
    EXPECT_EQ(*r, value) << json;
  }
  // The JSON type decides, not the numeric value: 2.0 is whole but was parsed as floating point,
  // so it is refused. -1 is an integer out of range and is therefore reported as an invalid value,
  // not an invalid type.
  for (auto [json, reason] : std::initializer_list<WrongType>{
           {R"({"k":-1})", "invalid value: integer `-1`, expected an unsigned 64-bit integer"},
           {R"({"k":1.5})", "invalid type: floating point `1.5`, expected an unsigned 64-bit integer"},
           {R"({"k":2.0})", "invalid type: floating point `2.0`, expected an unsigned 64-bit integer"},
           // one past 2^64 - 1 is read as a floating point number
           {R"({"k":18446744073709551616})",
            "invalid type: floating point `1.8446744073709552e+19`, expected an unsigned 64-bit integer"},
           {R"({"k":"5"})", "invalid type: string \"5\", expected an unsigned 64-bit integer"},
       }) {
    auto r = fw::read_optional_u64(call_with(Json::parse(json)), "k");
    ASSERT_FALSE(r.ok()) << json;
    EXPECT_EQ(r.error().text, prefix("k") + reason) << json;
  }
}

TEST(Readers, PayloadThatIsNotAnObjectHasNoKeys) {
  // Such payloads behave like an object without keys: the required reader reports a missing key,
  // and the optional readers succeed with nothing.
  for (const char* json : {"null", "[1,2]", "\"text\"", "42"}) {
    auto c = call_with(Json::parse(json));
    auto s = fw::read_string(c, "text");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text, prefix("text") + "command velto_cmd missing required key text");
    EXPECT_FALSE(fw::read_optional_string(c, "lang")->has_value());
    EXPECT_FALSE(fw::read_optional_number(c, "rate")->has_value());
    EXPECT_FALSE(fw::read_optional_u64(c, "total")->has_value());
  }
}

// Raw bytes are stricter than a payload that is not an object: even the optional readers fail, so
// a command cannot mistake bytes for left-out arguments.
TEST(Readers, RawBytesFailEveryPageArgumentReader) {
  auto c = call_with_bytes();
  const std::string text =
      "invalid args `data` for command `velto_update_chunk`: the call carried raw bytes, not JSON arguments";
  EXPECT_EQ(fw::read_string(c, "data").error().text, text);
  EXPECT_EQ(fw::read_optional_string(c, "data").error().text, text);
  EXPECT_EQ(fw::read_optional_number(c, "data").error().text, text);
  EXPECT_EQ(fw::read_optional_u64(c, "data").error().text, text);
}

TEST(Readers, CallingWindow) {
  auto c = call_with(Json::object());
  // The call has no webview yet, so there is no window to return.
  EXPECT_FALSE(fw::read_calling_window(c).ok());

  c.webview = std::make_shared<FakeWebview>("main", "main");
  auto ok = fw::read_calling_window(c);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ((*ok)->label(), "main");

  // The webview `inner` sits in a window labelled `main`. The labels differ, so it is not a
  // webview window, and the error names the webview.
  c.webview = std::make_shared<FakeWebview>("inner", "main");
  auto bad = fw::read_calling_window(c);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text, "window of webview `inner` is not a webview window");
}

namespace {
// The default of 3 lets the test see that the object it reads back is the registered one.
struct Slot {
  int value = 3;
};
// Never registered, so reading this type has to fail even though the application holds other
// state.
struct Unregistered {};
}  // namespace

TEST(Readers, ManagedState) {
  auto app = std::make_shared<FakeApp>();
  ASSERT_TRUE(app->state().manage(std::make_shared<Slot>()));
  // A second object of the same type is refused and the first stays in place. State is found by
  // its type alone, so there can be only one of each.
  EXPECT_FALSE(app->state().manage(std::make_shared<Slot>()));  // the first registration wins
  auto c = call_with(Json::object());
  c.app = app;
  auto slot = fw::read_state<Slot>(c);
  ASSERT_TRUE(slot.ok());
  EXPECT_EQ((*slot)->value, 3);
  EXPECT_FALSE(fw::read_state<Unregistered>(c).ok());
}
