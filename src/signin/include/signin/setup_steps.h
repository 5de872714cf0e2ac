#pragma once
// The shared sign-in's two steps of the setup hook. Both run on the main thread and ask the
// sign-in switch afresh, unless the start-time hand-off was begun early.

#include <optional>
#include <string>

#include <framework/webview.h>

namespace signin {

// On: starts the start-time hand-off on a thread of its own, so that its keyring, lock and
// service work overlaps the making of GTK, the application and the web context. Off, or when
// no thread can be started: nothing, and start_signin_step does the work itself. Called once,
// as soon as the start address is known.
void begin_start_signin(const std::string& start_url);

// On: the start-time hand-off's address when it succeeded, waiting for the thread of
// begin_start_signin, which was given the same start address (or running the hand-off here
// when none was begun); it
// logs either way. Off: logs "start: off". nullopt means the main window opens the start
// address.
std::optional<std::string> start_signin_step(const std::string& start_url);

// For a process that is about to end before its setup hook ran: the begun hand-off stops
// before its next step and is waited for, so that it leaves the lock free and the stored
// record valid. Nothing when none was begun.
void settle_start_signin();

// On: attaches the focus hook to the main window, then starts the detached watcher thread,
// both with the start address (never the hand-off address). A watcher thread that cannot be
// started is fatal.
void start_signin_watchers(const fw::WebviewPtr& main_window, const std::string& start_url);

}  // namespace signin
