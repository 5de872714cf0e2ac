#include <framework/detail/core_groups.h>

#include "core_groups_impl.h"

namespace fw::detail {

void register_core_groups(Router& router, std::shared_ptr<EventRegistry> events, const AppContext& context) {
  router.add_core_group("app", make_app_group(context));
  router.add_core_group("event", make_event_group(std::move(events)));
  router.add_core_group("path", make_path_group(context.config.identifier));
  // Groups this framework does not implement: every command is unknown.
  for (const char* name : {"image", "menu", "tray", "resources"})
    router.add_core_group(name, [](CommandCall&, std::string_view) { return false; });
}

}  // namespace fw::detail
