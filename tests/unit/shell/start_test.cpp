/*
 * Checks the two decisions taken from the command line: which address to open, and whether to run
 * as a window or carry out a sign-in command. Both take the full argument list, program name
 * included. An unusable address falls back to the panel's own, and an unknown flag means window
 * mode, so neither decision reports an error.
 */
#include <gtest/gtest.h>

#include <panel/panel.h>

#include "cli_flags.h"
#include "start_url.h"

namespace {

const std::string HOST = *shell::panel_host();
const std::string PANEL(shell::PANEL_URL);

TEST(StartUrl, TakesTheFirstUserArgumentAsTypedOrFallsBack) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  const std::string other = "https://" + HOST + "/app/other?x=1";
  const std::string shouted = "HTTPS://" + HOST + ":8443/app/hearthline";
  const std::string blanks = "  https://" + HOST + "/  ";
  // Only the argument right after the program name counts. An empty one still takes that place, so
  // the good address behind it is ignored. An empty list gives the panel address too.
  const Case cases[] = {
      {{"velto-hearthline"}, PANEL},
      {{}, PANEL},
      {{"velto-hearthline", other}, other},
      {{"velto-hearthline", shouted}, shouted},
      {{"velto-hearthline", blanks}, blanks},
      {{"velto-hearthline", "http://" + HOST + "/"}, PANEL},
      {{"velto-hearthline", "https://elsewhere.example/"}, PANEL},
      {{"velto-hearthline", "https://sub." + HOST + "/"}, PANEL},
      {{"velto-hearthline", "hello"}, PANEL},
      {{"velto-hearthline", "", other}, PANEL},
      {{"velto-hearthline", "https://" + HOST + "/\xff"}, PANEL},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::choose_start_url_from(c.args), c.expected);
}

TEST(StartUrl, AForbiddenCodePointInTheHostFallsBack) {
  // The encoded bytes go at the end of the host's first label; a host without a dot is used whole,
  // with nothing after it.
  const size_t dot = HOST.find('.');
  const std::string first = HOST.substr(0, dot);
  const std::string rest = dot == std::string::npos ? "" : HOST.substr(dot);
  for (const std::string& address : {"https://" + first + "%00%C3%BCevil" + rest + "/app",
                                     "https://" + first + "%00%80" + rest + "/app",
                                     "https://" + first + "%00" + rest + "/app"}) {
    EXPECT_EQ(shell::choose_start_url_from({"velto-hearthline", address}), PANEL) << address;
  }
}

TEST(CliFlags, MatchWholeArgumentsAnywhereAndTheStateFlagWins) {
  using shell::CliMode;
  struct Case {
    std::vector<std::string> args;
    CliMode expected;
  };
  // The first element is matched as well, so a list holding just "--velto-signout" gives Signout.
  // The state flag wins in either order. An added "=1", a blank, a different case or a stray byte
  // makes an argument a different one.
  const Case cases[] = {
      {{"p"}, CliMode::Window},
      {{"p", "--velto-signout"}, CliMode::Signout},
      {{"p", "--velto-signin-state"}, CliMode::SigninState},
      {{"p", "--velto-signout", "--velto-signin-state"}, CliMode::SigninState},
      {{"p", "--velto-signin-state", "--velto-signout"}, CliMode::SigninState},
      {{"--velto-signout"}, CliMode::Signout},
      {{"p", PANEL, "--velto-signout"}, CliMode::Signout},
      {{"p", "--velto-signout", "--velto-signout"}, CliMode::Signout},
      {{"p", "--VELTO-SIGNOUT"}, CliMode::Window},
      {{"p", "--velto-signout=1"}, CliMode::Window},
      {{"p", "--velto-sign"}, CliMode::Window},
      {{"p", " --velto-signout"}, CliMode::Window},
      {{"p", "--velto-signin-state "}, CliMode::Window},
      {{"p", "--velto-signout\xff"}, CliMode::Window},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::match_cli_flags(c.args), c.expected) << ::testing::PrintToString(c.args);
}

}  // namespace
