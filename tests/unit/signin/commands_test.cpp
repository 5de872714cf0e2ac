// The sign-in commands' argument, guard and switch paths: none of them reaches the keyring,
// the lock or the service.
#include <gtest/gtest.h>

#include <panel/panel.h>
#include <signin/commands.h>

#include "fakes.h"

namespace {

using signin_test::Answer;
using signin_test::CallProbe;
using signin_test::FakeApp;
using signin_test::FakeWindow;
using signin_test::ScopedEnv;
using signin_test::SigninDir;
using Requests = std::vector<std::string>;

const std::string PANEL_PAGE = "https://panel.velto.example/app/hearthline?standalone=1";

// Makes the call through the probe, runs the command and blocks in wait() until the answer is in.
// The probe is a local, so it has to be waited for before this returns. The webview may be null,
// for a call with no window behind it.
Answer call(void (*command)(fw::CommandCall&), const char* name, fw::Json args, fw::WebviewPtr webview) {
  CallProbe probe;
  auto c = probe.make(name, std::move(args), std::move(webview), signin_test::leaked_app());
  command(c);
  return probe.wait();
}

struct Command {
  const char* name;
  void (*body)(fw::CommandCall&);
  const char* key;  // the string argument, or nullptr
};
// Order matters: ArgumentsAreReadBeforeTheGuard takes the mint and share rows by index 1 and 2.
// velto_signin_forget is not a row because it answers strange windows too.
const Command GUARDED[] = {
    {"velto_signin_state", signin::velto_signin_state, nullptr},
    {"velto_signin_mint", signin::velto_signin_mint, "access"},
    {"velto_signin_share", signin::velto_signin_share, "ticket"},
    {"velto_signin_forget_here", signin::velto_signin_forget_here, nullptr},
};

// Gives a command arguments it can read, so that a refusal comes from the guard and not from the
// argument parsing. A row without a key gets an empty object.
fw::Json args_for(const Command& c) {
  fw::Json args = fw::Json::object();
  if (c.key) args[c.key] = "value-of-sixteen";
  return args;
}

TEST(SigninCommands, GuardRefusesAnyButTheMainPanel) {
  // Removes a value inherited from the shell, so the refusals are not mixed up with the
  // switched-off answers.
  ScopedEnv on("VELTO_SHARED_SIGNIN", std::nullopt);
  SigninDir dir;
  // Each row spoils one thing the guard looks at: the label, the host, the scheme, or the address
  // as a whole.
  const std::pair<const char*, std::optional<std::string>> callers[] = {
      {"private-x", PANEL_PAGE},
      {"main", "https://play.velto.example/app/hearthline"},
      {"main", "http://panel.velto.example/app/hearthline"},
      {"main", std::nullopt},  // address unreadable
  };
  for (const auto& c : GUARDED) {
    for (const auto& [label, url] : callers) {
      auto window = std::make_shared<FakeWindow>(label, url);
      EXPECT_EQ(call(c.body, c.name, args_for(c), window), (Answer{false, "no"})) << c.name << " from " << label;
      EXPECT_EQ(window->requests(), Requests{}) << c.name;
    }
  }
  // All 16 calls, four commands from four callers, share one directory, so a file left by any of
  // them shows here.
  EXPECT_FALSE(dir.has("device.lock"));
  EXPECT_FALSE(dir.has("signed-out-at"));
}

// The stranger fails the guard by both label and address, so an argument error in place of "no"
// shows that the arguments were read first.
TEST(SigninCommands, ArgumentsAreReadBeforeTheGuard) {
  for (const char* key : {"access", "ticket"}) {
    // Wrapping one side in std::string compares the text; two plain char pointers would compare
    // addresses.
    const Command& c = key == std::string("access") ? GUARDED[1] : GUARDED[2];
    auto stranger = std::make_shared<FakeWindow>("velto-game", "https://other.example/");
    auto missing = call(c.body, c.name, fw::Json::object(), stranger);
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.text.find(std::string("missing required key ") + key), std::string::npos) << missing.text;
    fw::Json wrong = fw::Json::object();
    wrong[key] = 5;
    auto mistyped = call(c.body, c.name, wrong, stranger);
    EXPECT_FALSE(mistyped.ok);
    EXPECT_NE(mistyped.text.find("expected a string"), std::string::npos) << mistyped.text;
  }
  // No calling webview at all: the framework's text, not the guard's.
  for (const auto& c : GUARDED) {
    auto answer = call(c.body, c.name, args_for(c), nullptr);
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.text, "no") << c.name;
  }
}

TEST(SigninCommands, SwitchedOffTouchesNothingShared) {
  // White space around the 0 does not matter: a leading blank or a trailing newline still switches
  // off.
  for (const char* value : {"0", " 0", "0\n"}) {
    ScopedEnv off("VELTO_SHARED_SIGNIN", value);
    SigninDir dir;
    auto main = std::make_shared<FakeWindow>("main", PANEL_PAGE);
    EXPECT_EQ(call(signin::velto_signin_state, "velto_signin_state", fw::Json::object(), main),
              (Answer{true, R"({"signed_in":false})"}));
    // Off is a successful answer of false, not an error, even for an access value that is only
    // blanks.
    EXPECT_EQ(call(signin::velto_signin_mint, "velto_signin_mint", {{"access", "  "}}, main), (Answer{true, "false"}));
    EXPECT_EQ(call(signin::velto_signin_share, "velto_signin_share", {{"ticket", "t"}}, main), (Answer{true, "false"}));
    // The forget command has no guard.
    auto stranger = std::make_shared<FakeWindow>("private-x", "https://other.example/");
    EXPECT_EQ(call(signin::velto_signin_forget, "velto_signin_forget", fw::Json::object(), stranger),
              (Answer{true, "false"}));
    EXPECT_EQ(main->requests(), Requests{});
    EXPECT_EQ(stranger->requests(), Requests{});
    EXPECT_FALSE(dir.has("device.lock"));
    EXPECT_FALSE(dir.has("signed-out-at"));
  }
}

TEST(SigninCommands, ForgetHereSwitchedOffStillClearsAndGoesToThePanel) {
  ScopedEnv off("VELTO_SHARED_SIGNIN", "0");
  SigninDir dir;
  dir.write_stamp("1700000000123\n");
  // The added query and fragment still pass the guard, but the navigation below goes to PANEL_URL
  // and not back to this address.
  auto main = std::make_shared<FakeWindow>("main", PANEL_PAGE + "&x=1#frag");
  testing::internal::CaptureStderr();
  EXPECT_EQ(call(signin::velto_signin_forget_here, "velto_signin_forget_here", fw::Json::object(), main),
            (Answer{true, "false"}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[velto-signin] forget: this app clears its cookies now\n");
  // Clearing has to come first, or the panel would load with the old cookies still in place.
  EXPECT_EQ(main->requests(), (Requests{"clear", "navigate " + std::string(shell::PANEL_URL)}));
  // The stamp present now is taken as seen, so the watcher does not act on it.
  EXPECT_EQ(plenwick::SIGNED_OUT_WATERMARK.load(), 1700000000123);
  EXPECT_FALSE(dir.has("device.lock"));
}

TEST(SigninCommands, ForgetHereIgnoresFailuresOfTheWindow) {
  ScopedEnv off("VELTO_SHARED_SIGNIN", "0");
  SigninDir dir;
  auto main = std::make_shared<FakeWindow>("main", PANEL_PAGE);
  main->fail("clear");
  main->fail("navigate");
  testing::internal::CaptureStderr();
  EXPECT_EQ(call(signin::velto_signin_forget_here, "velto_signin_forget_here", fw::Json::object(), main),
            (Answer{true, "false"}));
  (void)testing::internal::GetCapturedStderr();
  // Two requests mean that the failed clear did not keep the navigation from being tried.
  EXPECT_EQ(main->requests().size(), 2u);
}

TEST(SigninCommands, ForgetOnWorkerSwitchedOffAnswersAtOnce) {
  ScopedEnv off("VELTO_SHARED_SIGNIN", "0");
  SigninDir dir;
  FakeApp local;
  std::optional<base::Result<bool>> got;
  // The callback writes to a local by reference and nothing waits for it, so the check right after
  // the call passes only if it ran before forget_on_worker returned.
  signin::forget_on_worker(local.runtime(), [&](base::Result<bool> r) { got.emplace(std::move(r)); });
  ASSERT_TRUE(got.has_value()) << "answered later, through a job";
  ASSERT_TRUE(got->ok());
  EXPECT_FALSE(got->value());
  EXPECT_FALSE(dir.has("signed-out-at"));
}

}  // namespace
