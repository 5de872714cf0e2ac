/*
 * Builds a window's script as text, with the global assignments ahead of the bridge script so that
 * the bridge can read them as soon as it runs.
 */
#include "init_scripts.h"

#include <scripts/scripts.h>

#include "js_quote.h"

namespace shell {

namespace {

void append_global(std::string& out, std::string_view name, std::string_view value) {
  out += "window.";
  out += name;
  out += '=';
  // Only the value is quoted; the name goes in raw, so it must already be a valid property name.
  out += quote_js_string(value);
  out += ";\n";
}

}  // namespace

std::string main_window_init_script(std::string_view start_url, std::string_view boot_language) {
  std::string out;
  append_global(out, "__VT_PANEL_URL", start_url);
  append_global(out, "__VT_BOOT_LANG", boot_language);
  out += scripts::BRIDGE_SCRIPT;
  return out;
}

std::string opened_window_init_script(std::string_view panel_url) {
  std::string out;
  append_global(out, "__VT_PANEL_URL", panel_url);
  out += scripts::BRIDGE_SCRIPT;
  return out;
}

}  // namespace shell
