#include "core_groups_impl.h"

#include <algorithm>
#include <cctype>

namespace fw::detail {

bool valid_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

Result<std::string> read_event_name(const CommandCall& call, std::string_view key) {
  TRY(std::string name, read_string(call, key));
  if (!valid_event_name(name))
    return Error(invalid_args_text(call.name, key,
                                   "event names may hold only letters, digits, '-', '/', ':' and '_'"));
  return name;
}

Result<uint64_t> read_required_u64(const CommandCall& call, std::string_view key) {
  TRY(std::optional<uint64_t> v, read_optional_u64(call, key));
  if (!v)
    return Error(invalid_args_text(call.name, key,
                                   "command " + call.name + " missing required key " + std::string(key)));
  return *v;
}

namespace {

// The event payload: any JSON value, null when absent; raw bytes are not a payload.
Result<Json> read_payload(const CommandCall& call) {
  if (!std::holds_alternative<Json>(call.payload))
    return Error(invalid_args_text(call.name, "payload", "the call carried raw bytes, not JSON arguments"));
  const Json& args = std::get<Json>(call.payload);
  if (!args.is_object()) return Json();
  auto it = args.find("payload");
  return it == args.end() ? Json() : *it;
}

Result<std::nullptr_t> to_null(Result<void> r) {
  if (!r.ok()) return std::move(r).error();
  return nullptr;
}

}  // namespace

CoreGroup make_event_group(std::shared_ptr<EventRegistry> events) {
  return [events](CommandCall& call, std::string_view cmd) {
    std::string label = call.webview ? call.webview->label() : std::string();
    if (cmd == "listen") {
      answer(call, [&]() -> Result<uint64_t> {
        TRY(std::string event, read_event_name(call, "event"));
        TRY(uint64_t id, read_required_u64(call, "handler"));
        events->listen(label, event, id);
        return id;
      }());
    } else if (cmd == "unlisten") {
      answer(call, [&]() -> Result<std::nullptr_t> {
        TRY(std::string event, read_event_name(call, "event"));
        TRY(uint64_t id, read_required_u64(call, "eventId"));
        events->unlisten(label, event, id);
        return nullptr;
      }());
    } else if (cmd == "emit") {
      answer(call, [&]() -> Result<std::nullptr_t> {
        TRY(std::string event, read_event_name(call, "event"));
        TRY(Json payload, read_payload(call));
        if (!call.app) return Error("no application for command `" + call.name + "`");
        return to_null(call.app->emit(event, payload));
      }());
    } else if (cmd == "emit_to") {
      answer(call, [&]() -> Result<std::nullptr_t> {
        TRY(std::string target, read_string(call, "target"));
        TRY(std::string event, read_event_name(call, "event"));
        TRY(Json payload, read_payload(call));
        if (!call.app) return Error("no application for command `" + call.name + "`");
        return to_null(call.app->emit_to(target, event, payload));
      }());
    } else {
      return false;
    }
    return true;
  };
}

}  // namespace fw::detail
