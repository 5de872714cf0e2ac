// The command-line sign-in modes until the shared sign-in lands: both refuse with status 2.

#include <cstdio>
#include <cstdlib>

#include "cli_flags.h"

namespace shell {

void run_cli_mode(CliMode mode) {
  const char* flag = mode == CliMode::SigninState ? SIGNIN_STATE_FLAG.data() : SIGNOUT_FLAG.data();
  std::fprintf(stderr, "%s: this mode is not available yet\n", flag);
  std::exit(2);
}

}  // namespace shell
