#pragma once
// The address that the main window opens.

#include <string>
#include <vector>

namespace shell {

// The first user argument exactly as typed when it is an https address on the panel's host,
// else PANEL_URL. Later arguments are never looked at.
std::string choose_start_url();
std::string choose_start_url_from(const std::vector<std::string>& args);

}  // namespace shell
