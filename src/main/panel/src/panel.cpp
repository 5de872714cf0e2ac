/*
 * Decides whether an address, or the page a webview now shows, belongs to the compiled-in panel
 * host. Each check parses PANEL_URL afresh and keeps no state; hosts are compared in parsed form,
 * so both sides have been through the same parser.
 */
#include <panel/panel.h>

namespace shell {

#ifndef VELTO_PANEL_HOST
#error "VELTO_PANEL_HOST must be defined by the build"
#endif

// Adjacent literals are joined at compile time, so VELTO_PANEL_HOST must expand to a quoted
// string.
const std::string_view PANEL_URL = "https://" VELTO_PANEL_HOST "/app/hearthline?standalone=1&sv=1.0.0.14";

namespace {

// The scheme and host rule: exactly https, with a host equal to the panel's host byte for byte.
bool on_panel_host(const url::Url& address, const url::Url& panel) {
  return address.scheme() == "https" && address.host().has_value() && address.host() == panel.host();
}

}  // namespace

base::Result<url::Url, PanelAddressError> check_panel_address(std::string_view address) {
  auto panel = url::parse(PANEL_URL);
  if (!panel) return PanelAddressError::NoPanelAddress;
  auto parsed = url::parse(address);
  if (!parsed) return PanelAddressError::BadAddress;
  if (!on_panel_host(*parsed, *panel)) return PanelAddressError::ForeignHost;
  return std::move(*parsed);
}

bool is_panel_address(std::string_view address) { return check_panel_address(address).ok(); }

std::optional<std::string> panel_host() {
  auto panel = url::parse(PANEL_URL);
  if (!panel) return std::nullopt;
  return panel->host();
}

bool is_main_panel(const fw::Webview& webview) {
  auto panel = url::parse(PANEL_URL);
  if (!panel) return false;
  // The address is read at the time of the call, so a main window that has navigated to another
  // host no longer passes.
  auto current = webview.current_url();
  if (!current) return false;
  auto here = url::parse(current.value());
  if (!here) return false;
  return here->scheme() == "https" && here->host() == panel->host() && webview.label() == "main";
}

}  // namespace shell
