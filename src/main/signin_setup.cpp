// The setup hook's two sign-in steps.

#include <signin/setup_steps.h>

#include "setup.h"

namespace shell {

void begin_start_signin(const std::string& start_url) { signin::begin_start_signin(start_url); }

// Runs on the main thread or, when building the context throws, on the context thread, in each
// case just before std::abort, which runs no destructors or exit handlers.
void settle_start_signin() { signin::settle_start_signin(); }

std::optional<std::string> start_signin_step(const std::string& start_url) {
  return signin::start_signin_step(start_url);
}

void start_signin_watchers(const fw::WebviewPtr& main_window, const std::string& start_url) {
  signin::start_signin_watchers(main_window, start_url);
}

}  // namespace shell
