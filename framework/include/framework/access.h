#pragma once
// The command access rule: which window labels and page origins may call which commands.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <framework/context.h>
#include <url/url.h>

namespace fw {

// Where a call comes from: a page of the local asset scheme, or a remote page's address.
struct CallOrigin {
  bool local = false;
  std::string url;  // the calling webview's current address, for a remote origin
  // That address already parsed (nullopt: it does not parse), when the caller has it; then
  // `url` is not read.
  const std::optional<url::Url>* parsed = nullptr;
};

struct AccessDecision {
  bool allowed = false;
  std::vector<const CommandGrant*> grants;  // the grants that admitted the call
};

AccessDecision check_command_access(const CommandAccessTable& table, std::string_view command,
                                    const CallOrigin& origin, std::string_view webview_label,
                                    std::string_view window_label);

// "Command {} not allowed by ACL" with the command as sent.
std::string not_allowed_text(std::string_view command);
// "Command {} not found"
std::string not_found_text(std::string_view command);
// "plugin {} not found"
std::string plugin_not_found_text(std::string_view plugin);

}  // namespace fw
