#include <signin/cli.h>

#include <string>

#include "ops.h"

namespace signin {

bool write_line(std::FILE* stream, std::string_view text) {
  std::string line(text);
  line += '\n';
  const bool written = std::fwrite(line.data(), 1, line.size(), stream) == line.size();
  return std::fflush(stream) == 0 && written;
}

int run_signin_state_mode(std::FILE* out) {
  const bool signed_in = detail::shared_record_present();
  // Nothing can fail here that a script should act on: an unwritable output still says 0.
  (void)write_line(out, signed_in ? "shared sign-in: signed in" : "shared sign-in: signed out");
  return CLI_OK;
}

int run_signout_mode(std::FILE* out, std::FILE* err) {
  auto result = detail::run_forget_here_and_now();
  if (!result.ok()) {
    (void)write_line(err, "shared sign-in: sign-out failed (" + result.error().text + ")");
    return CLI_SIGNOUT_FAILED;
  }
  // The sign-out is done whether or not the line reaches its reader.
  (void)write_line(out, result.value() ? "shared sign-in: signed out (record removed)"
                                       : "shared sign-in: signed out (no record)");
  return CLI_OK;
}

}  // namespace signin
