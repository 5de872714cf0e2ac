#pragma once
// A page's command call as the framework hands it to a handler, its reply, and the
// argument readers.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <base/result.h>
#include <framework/app.h>
#include <framework/context.h>
#include <framework/json.h>
#include <framework/webview.h>

namespace fw {

namespace detail {
class Router;
}

// Settles the page's promise exactly once. Move-only; any thread: the first settle wins,
// even when two threads race, and later ones do nothing. A reply that is destroyed (or
// assigned over) unsettled rejects the promise with DROPPED_REPLY_TEXT, so no promise stays
// pending. The sink runs on the settling thread.
class Reply {
 public:
  // The sink receives (ok, text): ok with the JSON text of the value, or the error text.
  using Sink = std::function<void(bool ok, std::string text)>;
  Reply() = default;
  explicit Reply(Sink sink);
  Reply(Reply&&) noexcept;
  Reply& operator=(Reply&&) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  // Compact JSON text, keys in insertion order; invalid UTF-8 in strings becomes U+FFFD.
  void resolve(const Json& value);
  void resolve_json_text(std::string json_text);
  void reject(std::string text);
  bool settled() const;

 private:
  friend class detail::Router;
  struct State;
  void settle(bool ok, std::string text);
  // For a message the router drops: the page gets no answer, by design.
  void disarm();
  std::shared_ptr<State> m_state;
};

inline constexpr std::string_view DROPPED_REPLY_TEXT = "command ended without an answer";

// The payload: JSON arguments, or raw bytes.
using Payload = std::variant<Json, std::vector<uint8_t>>;

struct CommandCall {
  std::string name;
  Payload payload = Json::object();
  WebviewPtr webview;
  AppPtr app;
  std::vector<const CommandGrant*> acl;  // the grants that admitted the call
  Reply reply;
};

// Handler of the program's own commands: true when it knows the name (it then owns the
// reply), false when it does not (the framework answers "Command {} not found").
using InvokeHandler = std::function<bool(CommandCall&)>;

// Argument readers. Errors carry the framework's invalid-argument text, which names the
// key and the command and says why:
//   "invalid args `url` for command `velto_open_app_window`: command velto_open_app_window
//    missing required key url"
//   "invalid args `url` for command `...`: invalid type: integer `5`, expected a string"
// A missing key and null are the same for every reader. A payload that is JSON but not an
// object has no keys. A payload of raw bytes fails every reader of a page argument.
//
// read_optional_number takes any JSON number, integer or fraction.
// read_optional_u64 takes a JSON integer 0..2^64-1 only: a number written with a fraction
// or an exponent ("2.0", "1e3") is not an integer and fails, as does a negative one.
// The invalid-argument text, for readers of other kinds that commands write themselves.
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);

Result<std::string> read_string(const CommandCall& call, std::string_view key);
Result<std::optional<std::string>> read_optional_string(const CommandCall& call, std::string_view key);
Result<std::optional<double>> read_optional_number(const CommandCall& call, std::string_view key);
Result<std::optional<uint64_t>> read_optional_u64(const CommandCall& call, std::string_view key);
// The window of the calling webview; fails with the framework's text when
// the webview's label is not its window's (or there is no calling webview).
Result<WebviewPtr> read_calling_window(const CommandCall& call);

template <class T>
Result<std::shared_ptr<T>> read_state(const CommandCall& call) {
  auto v = call.app ? call.app->state().get<T>() : nullptr;
  if (!v) return Error("state not managed for field on command `" + call.name + "`");
  return v;
}

}  // namespace fw
