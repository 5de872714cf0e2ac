#pragma once
// The page API text that every webview gets as an initialisation script, top frame only.

#include <string>
#include <string_view>

#include <framework/context.h>

namespace fw::detail {

// The context's page API scripts in list order, joined, with this process's invoke key in
// place of the placeholder; empty when the configuration asks for no global API or there are
// no scripts.
std::string page_api_source(const AppContext& context, std::string_view invoke_key);

inline constexpr std::string_view INVOKE_KEY_PLACEHOLDER = "__SHELL_INVOKE_KEY__";

}  // namespace fw::detail
