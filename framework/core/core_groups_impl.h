#pragma once
// The core groups, one file each.

#include <memory>
#include <string>

#include <framework/context.h>
#include <framework/detail/events.h>
#include <framework/detail/router.h>

namespace fw::detail {

CoreGroup make_app_group(const AppContext& context);
CoreGroup make_event_group(std::shared_ptr<EventRegistry> events);
CoreGroup make_path_group(std::string identifier);

// Answers the call with value or with the error's text.
template <class T>
void answer(CommandCall& call, const Result<T>& r) {
  if (r.ok())
    call.reply.resolve(Json(r.value()));
  else
    call.reply.reject(r.error().text);
}

// Event names cross into page scripts: only letters, digits, "-", "/", ":" and "_".
bool valid_event_name(std::string_view name);
Result<std::string> read_event_name(const CommandCall& call, std::string_view key);
// An unsigned integer that must be present.
Result<uint64_t> read_required_u64(const CommandCall& call, std::string_view key);

}  // namespace fw::detail
