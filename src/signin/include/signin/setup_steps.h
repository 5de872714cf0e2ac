#pragma once
// The shared sign-in's two steps of the setup hook. Both run on the main thread and ask the
// sign-in switch afresh.

#include <optional>
#include <string>

#include <framework/webview.h>

namespace signin {

// On: the start-time hand-off; its address when it succeeded (it logs either way). Off:
// logs "start: off". nullopt means the main window opens the start address.
std::optional<std::string> start_signin_step(const std::string& start_url);

// On: attaches the focus hook to the main window, then starts the detached watcher thread,
// both with the start address (never the hand-off address). A watcher thread that cannot be
// started is fatal.
void start_signin_watchers(const fw::WebviewPtr& main_window, const std::string& start_url);

}  // namespace signin
