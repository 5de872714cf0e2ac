#pragma once
// The one host that the shell's own checks trust: the host of the compiled-in panel address.
//
// Thread safety: every function here may be called from any thread.

#include <optional>
#include <string>
#include <string_view>

#include <base/result.h>
#include <framework/webview.h>
#include <url/url.h>

namespace shell {

// The Hearthline panel's address, written as the address parser writes it, so that the text
// and its parsed form are the same characters.
extern const std::string_view PANEL_URL;

// Why an address is not an https address on the panel's host, in the order of the tests.
enum class PanelAddressError {
  NoPanelAddress,  // PANEL_URL itself does not parse
  BadAddress,      // the address does not parse as an absolute address
  ForeignHost,     // not https, no host, or another host
};

// The address, parsed, when it is https on the panel's host (port, user information, path,
// query and fragment are not compared).
base::Result<url::Url, PanelAddressError> check_panel_address(std::string_view address);
bool is_panel_address(std::string_view address);

// The panel's host as the parser writes it; nullopt when PANEL_URL does not parse.
std::optional<std::string> panel_host();

// True when the calling webview is labelled "main" and now shows an https page on the
// panel's host. Every failure inside gives false.
bool is_main_panel(const fw::Webview& webview);

}  // namespace shell
