#include <framework/command.h>

namespace fw {

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  std::string t = "invalid args `";
  t += key;
  t += "` for command `";
  t += command;
  t += "`: ";
  t += reason;
  return t;
}

namespace {

constexpr auto invalid_args = invalid_args_text;

// How the reason names the value it found, e.g. "integer `5`", "string \"x\"", "map".
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::string: return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "bytes";
    case Json::value_t::discarded: break;
  }
  return "unknown value";
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

// The value under key, or null when the key is absent or the payload has no keys. Raw
// bytes are an error of their own.
Result<const Json*> lookup(const CommandCall& call, std::string_view key) {
  static const Json null_value;
  if (std::holds_alternative<std::vector<uint8_t>>(call.payload))
    return Error(invalid_args(call.name, key, "the call carried raw bytes, not JSON arguments"));
  const Json& args = std::get<Json>(call.payload);
  if (!args.is_object()) return &null_value;
  auto it = args.find(key);
  return it == args.end() ? &null_value : &*it;
}

}  // namespace

Result<std::string> read_string(const CommandCall& call, std::string_view key) {
  TRY(const Json* v, lookup(call, key));
  if (v->is_string()) return v->get<std::string>();
  if (v->is_null()) {
    // Absent and null read the same: both are "missing" for a required value.
    const Json& args = std::get<Json>(call.payload);
    bool present = args.is_object() && args.contains(key);
    if (!present)
      return Error(invalid_args(call.name, key,
                                "command " + call.name + " missing required key " + std::string(key)));
  }
  return Error(invalid_args(call.name, key, invalid_type(*v, "a string")));
}

Result<std::optional<std::string>> read_optional_string(const CommandCall& call, std::string_view key) {
  TRY(const Json* v, lookup(call, key));
  if (v->is_null()) return std::optional<std::string>();
  if (v->is_string()) return std::optional<std::string>(v->get<std::string>());
  return Error(invalid_args(call.name, key, invalid_type(*v, "a string")));
}

Result<std::optional<double>> read_optional_number(const CommandCall& call, std::string_view key) {
  TRY(const Json* v, lookup(call, key));
  if (v->is_null()) return std::optional<double>();
  if (v->is_number()) return std::optional<double>(v->get<double>());
  return Error(invalid_args(call.name, key, invalid_type(*v, "a number")));
}

Result<std::optional<uint64_t>> read_optional_u64(const CommandCall& call, std::string_view key) {
  static constexpr std::string_view expected = "an unsigned 64-bit integer";
  TRY(const Json* v, lookup(call, key));
  if (v->is_null()) return std::optional<uint64_t>();
  if (v->is_number_unsigned()) return std::optional<uint64_t>(v->get<uint64_t>());
  if (v->is_number_integer()) {
    int64_t i = v->get<int64_t>();
    if (i >= 0) return std::optional<uint64_t>(static_cast<uint64_t>(i));
    return Error(invalid_args(call.name, key, "invalid value: integer `" + v->dump() + "`, expected " +
                                                  std::string(expected)));
  }
  return Error(invalid_args(call.name, key, invalid_type(*v, expected)));
}

Result<WebviewPtr> read_calling_window(const CommandCall& call) {
  if (!call.webview) return Error("command `" + call.name + "` has no calling webview");
  std::string label = call.webview->label();
  if (label != call.webview->window_label())
    return Error("window of webview `" + label + "` is not a webview window");
  return call.webview;
}

}  // namespace fw
