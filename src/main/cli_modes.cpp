// The command-line sign-in modes live with the shared sign-in; this only exits with their status.

#include <cstdlib>

#include <signin/cli.h>

#include "cli_flags.h"

namespace shell {

void run_cli_mode(CliMode mode) {
  const int status = mode == CliMode::SigninState ? signin::run_signin_state_mode(stdout)
                                                  : signin::run_signout_mode(stdout, stderr);
  std::exit(status);
}

}  // namespace shell
