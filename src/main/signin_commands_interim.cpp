// The shared sign-in's page commands until the shared sign-in lands: each reads its arguments
// as the real command will, then answers with one error.

#include "commands.h"

namespace shell {

namespace {

constexpr std::string_view SIGNIN_UNAVAILABLE = "shared sign-in not available";

base::Result<fw::Json> unavailable() { return base::Error(std::string(SIGNIN_UNAVAILABLE)); }

base::Result<fw::Json> with_window(fw::CommandCall& call) {
  TRY(auto window, fw::read_calling_window(call));
  (void)window;
  return unavailable();
}

base::Result<fw::Json> with_window_and(fw::CommandCall& call, std::string_view key) {
  TRY(auto window, fw::read_calling_window(call));
  TRY(auto value, fw::read_string(call, key));
  (void)window;
  (void)value;
  return unavailable();
}

}  // namespace

void velto_signin_state(fw::CommandCall& call) { answer(call, with_window(call)); }
void velto_signin_mint(fw::CommandCall& call) { answer(call, with_window_and(call, "access")); }
void velto_signin_share(fw::CommandCall& call) { answer(call, with_window_and(call, "ticket")); }
void velto_signin_forget(fw::CommandCall& call) { answer(call, unavailable()); }
void velto_signin_forget_here(fw::CommandCall& call) { answer(call, with_window(call)); }

}  // namespace shell
