#include "core_groups_impl.h"

#include <framework/detail/core_groups.h>

namespace fw::detail {

CoreGroup make_app_group(const AppContext& context) {
  struct Info {
    std::string name, version, identifier;
    EventRegistry listeners;  // app-level listeners; nothing on this platform emits to them
  };
  auto info = std::make_shared<Info>();
  info->name = context.package_info.name;
  info->version = context.package_info.version.to_string();
  info->identifier = context.config.identifier;

  return [info](CommandCall& call, std::string_view cmd) {
    if (cmd == "name") {
      call.reply.resolve(info->name);
    } else if (cmd == "version") {
      call.reply.resolve(info->version);
    } else if (cmd == "identifier") {
      call.reply.resolve(info->identifier);
    } else if (cmd == "framework_version") {
      call.reply.resolve(std::string(FRAMEWORK_VERSION));
    } else if (cmd == "bundle_type") {
      call.reply.resolve(nullptr);  // run from a plain executable, not from a bundle
    } else if (cmd == "supports_multiple_windows") {
      call.reply.resolve(true);
    } else if (cmd == "register_listener" || cmd == "remove_listener") {
      bool add = cmd == "register_listener";
      auto done = [&]() -> Result<std::nullptr_t> {
        TRY(std::string event, read_event_name(call, "event"));
        TRY(uint64_t id, read_required_u64(call, add ? "handler" : "id"));
        std::string label = call.webview ? call.webview->label() : std::string();
        if (add)
          info->listeners.listen(label, event, id);
        else
          info->listeners.unlisten(label, event, id);
        return nullptr;
      }();
      answer(call, done);
    } else {
      return false;
    }
    return true;
  };
}

}  // namespace fw::detail
