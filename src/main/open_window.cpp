/*
 * Opens a further panel window, or brings forward the one that already has the requested label.
 * The command wrapper reads the arguments and open_window does the work: it checks the address,
 * cleans the label, looks for an existing window and only then builds a new one.
 */
#include <algorithm>

#include <panel/panel.h>

#include "commands.h"
#include "init_scripts.h"

namespace shell {

namespace {

// A new panel window's initial size, logical pixels: never below the main window's minimum.
constexpr double NEW_DEFAULT_WIDTH = 1280, NEW_DEFAULT_HEIGHT = 800;
constexpr double NEW_MIN_WIDTH = 480, NEW_MIN_HEIGHT = 360;
constexpr double NEW_MAX_WIDTH = 7680, NEW_MAX_HEIGHT = 4320;

// The lower bound is applied first, then the upper: a width of 100 becomes 480 and one of 9000
// becomes 7680.
double clamp_size(double value, double low, double high) { return std::min(std::max(value, low), high); }

bool is_label_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

base::Result<fw::Json> run_open_window(fw::CommandCall& call) {
  OpenWindowRequest request;
  TRY(request.url, fw::read_string(call, "url"));
  TRY(request.width, fw::read_optional_number(call, "width"));
  TRY(request.height, fw::read_optional_number(call, "height"));
  TRY(request.label, fw::read_optional_string(call, "label"));
  TRY(request.title, fw::read_optional_string(call, "title"));
  if (!call.app) return base::Error("no application for command `" + call.name + "`");
  return open_window(*call.app, request);
}

}  // namespace

// For example "my game!" gives "mygame", and "!!!" gives "velto-game" because nothing is left.
// Different inputs can end as the same label, and so as the same window.
std::string sanitize_window_label(const std::optional<std::string>& label) {
  const std::string_view source = label ? std::string_view(*label) : DEFAULT_WINDOW_LABEL;
  std::string kept;
  // Every byte of a non-ASCII character is at least 0x80, so walking bytes drops it whole.
  for (char c : source) {
    // The limit counts kept characters, not those read, so dropped bytes do not use it up.
    if (kept.size() == WINDOW_LABEL_LIMIT) break;
    if (is_label_char(c)) kept += c;
  }
  return kept.empty() ? std::string(DEFAULT_WINDOW_LABEL) : kept;
}

base::Result<fw::Json> open_window(fw::App& app, const OpenWindowRequest& request) {
  // Checked before the label lookup, so a bad address is refused even when the window already
  // exists.
  auto checked = check_panel_address(request.url);
  if (!checked) {
    switch (checked.error()) {
      case PanelAddressError::NoPanelAddress: return base::Error(std::string(OPEN_WINDOW_NO_PANEL));
      case PanelAddressError::BadAddress: return base::Error(std::string(OPEN_WINDOW_BAD_ADDRESS));
      case PanelAddressError::ForeignHost: return base::Error(std::string(OPEN_WINDOW_FOREIGN_HOST));
    }
  }
  const std::string label = sanitize_window_label(request.label);
  // A window found here is only shown and focused; the request's address, title and size are not
  // applied to it.
  if (auto existing = app.get_window(label)) {
    (void)existing->show();
    (void)existing->set_focus();
    return fw::Json();
  }
  // The script's global receives the panel's own address, while the window itself loads the
  // requested one.
  auto panel = url::parse(PANEL_URL);
  if (!panel) return base::Error(std::string(OPEN_WINDOW_NO_PANEL));

  fw::WindowConfig config;
  config.label = label;
  config.content = fw::WindowConfig::Content::Remote;
  config.url = checked->href();
  config.title = request.title ? *request.title : std::string(default_window_title);
  config.width = clamp_size(request.width.value_or(NEW_DEFAULT_WIDTH), NEW_MIN_WIDTH, NEW_MAX_WIDTH);
  config.height = clamp_size(request.height.value_or(NEW_DEFAULT_HEIGHT), NEW_MIN_HEIGHT, NEW_MAX_HEIGHT);
  config.focused = true;
  config.init_scripts = {opened_window_init_script(panel->href())};

  TRY(auto window, app.build_window(std::move(config)));
  // Focus is best effort: the window is already built, so a failure here does not fail the
  // command.
  if (window) (void)window->set_focus();
  return fw::Json();
}

void velto_open_window(fw::CommandCall& call) { answer(call, run_open_window(call)); }

}  // namespace shell
