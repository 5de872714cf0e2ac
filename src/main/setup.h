#pragma once
// The setup hook: runs once on the main thread before the first window and builds the main
// window.

#include <optional>
#include <string>

#include <base/result.h>
#include <framework/app.h>

namespace shell {

// What the entry point hands to the setup hook, which owns it.
struct StartParams {
  std::string title;
  std::string start_url;
};

base::Result<void> setup_app(fw::App& app, StartParams params);

// The main window's description, for a window address and the program's one init script.
fw::WindowConfig main_window_config(const std::string& title, const std::string& window_address,
                                    std::string init_script);

// The start-time sign-in begun early, on a thread of its own, and settled on a fatal path
// before the setup hook.
void begin_start_signin(const std::string& start_url);
void settle_start_signin();
// The shared sign-in's start-time step: the address the main window opens instead of the
// start address, or nullopt to open the start address.
std::optional<std::string> start_signin_step(const std::string& start_url);
// The shared sign-in's watchers on the main window, once it exists.
void start_signin_watchers(const fw::WebviewPtr& main_window, const std::string& start_url);

}  // namespace shell
