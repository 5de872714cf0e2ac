#pragma once
// The program's own initialisation script of each panel window: a prelude that sets page
// globals, then the desktop bridge and the launcher scope guard.

#include <string>
#include <string_view>

namespace shell {

// The main window: __VT_PANEL_URL (the start address as chosen) and __VT_BOOT_LANG.
std::string main_window_init_script(std::string_view start_url, std::string_view boot_language);

// Windows opened by velto_open_window: __VT_PANEL_URL only.
std::string opened_window_init_script(std::string_view panel_url);

}  // namespace shell
