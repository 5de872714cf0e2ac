#include "cli_flags.h"

#include <algorithm>

#include <base/text.h>

namespace shell {

namespace {

bool has_flag(const std::vector<std::string>& args, std::string_view flag) {
  // An argument that is not UTF-8 is not text, so it is never a flag.
  return std::any_of(args.begin(), args.end(),
                     [flag](const std::string& a) { return a == flag && base::is_valid_utf8(a); });
}

}  // namespace

CliMode match_cli_flags(const std::vector<std::string>& args) {
  const bool signout = has_flag(args, SIGNOUT_FLAG);
  if (has_flag(args, SIGNIN_STATE_FLAG)) return CliMode::SigninState;
  if (signout) return CliMode::Signout;
  return CliMode::Window;
}

}  // namespace shell
