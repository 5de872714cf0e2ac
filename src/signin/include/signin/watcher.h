#pragma once
// The signed-out watcher: notices a sign-out made by any application of the family (a
// signed-out stamp newer than this process has seen), clears the main window's web data and
// sends it back to the start address.
//
// Thread safety: every function may be called from any thread; the window is reached only
// through its fw::Webview handle.

#include <chrono>
#include <string>

#include <framework/webview.h>

namespace signin {

inline constexpr std::chrono::nanoseconds WATCH_INTERVAL = std::chrono::milliseconds(1500);

inline constexpr std::string_view SIGNED_OUT_ELSEWHERE_LINE =
    "signed out elsewhere: clearing this app's cookies and showing the sign-in wall";

// One check. False means watching should stop: the window is gone, its address cannot be
// read, or the navigation back to the start address failed.
bool check_signed_out_elsewhere(fw::Webview& window, const std::string& start_url);

// The watcher thread's body: a check every WATCH_INTERVAL until one answers false.
void signin_watch_loop(fw::WebviewPtr window, std::string start_url);

// The main window's event handler: a check at once when the window gains the focus.
void focus_signout_check_hook(fw::Webview& window, const std::string& start_url,
                              const fw::WindowEvent& event);

}  // namespace signin
