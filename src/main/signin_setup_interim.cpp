// The setup hook's sign-in steps until the shared sign-in lands: it is taken as switched off.

#include <cstdio>

#include "setup.h"

namespace shell {

std::optional<std::string> start_signin_step(const std::string&) {
  std::fputs("[velto-signin] start: off\n", stderr);
  return std::nullopt;
}

void start_signin_watchers(const fw::WebviewPtr&, const std::string&) {}

}  // namespace shell
