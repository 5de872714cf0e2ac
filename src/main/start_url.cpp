/*
 * Chooses the main window's address from the command line, with a fixed fallback.
 */
#include "start_url.h"

#include <base/text.h>
#include <panel/panel.h>

#include "process_args.h"

namespace shell {

std::string choose_start_url_from(const std::vector<std::string>& args) {
  if (args.size() >= 2) {
    const std::string& first = args[1];
    // The encoding is checked first, so is_panel_address only sees valid UTF-8.
    if (base::is_valid_utf8(first) && is_panel_address(first)) return first;
  }
  return std::string(PANEL_URL);
}

std::string choose_start_url() { return choose_start_url_from(process_arguments()); }

}  // namespace shell
