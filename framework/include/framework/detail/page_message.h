#pragma once
// Reading a page message: {"cmd": NAME, "key": KEY, "args": VALUE} or
// {"cmd": NAME, "key": KEY, "raw": BASE64}.
//
// Two readers with one outcome. The general one is nlohmann's parser under a guard that
// bounds nesting and keys per object. The quick one reads only the exact text the page API
// writes (those keys in that order, no white space) and decodes strings in bulk, so a large
// string argument costs a copy rather than a parse; for any other text it declines and the
// general reader decides. Whatever the quick one accepts, the general one reads the same way.

#include <optional>
#include <string>
#include <string_view>

#include <framework/json.h>

namespace fw::detail {

// Page arguments are small records; anything beyond these bounds is hostile.
inline constexpr int MAX_NESTING = 64;
inline constexpr size_t MAX_KEYS_PER_OBJECT = 1024;

struct PageMessage {
  std::string cmd;
  std::optional<std::string> key;  // absent when the message has no string under "key"
  enum class Body { None, Args, Raw, BadRaw } body = Body::None;
  Json args;        // Body::Args: the value under "args", whatever its type
  std::string raw;  // Body::Raw: the base64 text; BadRaw: "raw" was not a string
  // Why some of the arguments were left out (too deep, too many keys), or empty.
  std::string_view refusal;

  bool operator==(const PageMessage&) const = default;
};

// Either a message or why none could be read ("not a JSON object", "no command name").
struct ReadOutcome {
  std::optional<PageMessage> message;
  const char* unreadable = nullptr;
};

ReadOutcome read_page_message(std::string_view text);

// The two readers on their own, for tests.
ReadOutcome read_page_message_general(std::string_view text);
std::optional<PageMessage> read_page_message_quick(std::string_view text);

}  // namespace fw::detail
