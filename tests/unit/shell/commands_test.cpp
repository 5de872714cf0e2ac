/*
 * Drives the shell's window and app commands and their dispatcher against fakes. FakeWebview
 * records each request as text and can be told to fail one, and FakeApp keeps the configurations
 * it was asked to build, so the tests compare lists of requests and fields. The first tests call
 * the command functions directly. The dispatcher tests send named calls with JSON or raw payloads
 * through invoke_handler and watch the reply, including the thread it comes from.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <panel/panel.h>

#include "commands.h"
#include "dispatcher.h"
#include "fakes.h"
#include "init_scripts.h"

namespace {

using shell_test::Answer;
using shell_test::CallProbe;
using shell_test::FakeApp;
using shell_test::FakeWebview;
using Requests = std::vector<std::string>;

// Addresses in the tests are put together from the shell's own constants, so they follow a change
// of the panel's host.
const std::string HOST = *shell::panel_host();
const std::string PANEL(shell::PANEL_URL);

// A success becomes "<ok ...>" with its value, so a test that expects an error fails with a
// readable text and does not read an error that is not there.
std::string error_of(const base::Result<fw::Json>& r) { return r.ok() ? "<ok " + r.value().dump() + ">" : r.error().text; }

// --- velto_window_ctl ------------------------------------------------------------------

TEST(WindowCtl, SizeClampsAndAsksInOrder) {
  struct Case {
    std::optional<double> w, h;
    std::string size;
  };
  // A missing side takes its default, 1280 or 800, independently of the other. Given sides are
  // clamped to 320..7680 by 240..4320, so 640 by -5 becomes 640x240, and fractions are kept.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "size 1280x800"}, {100, 100, "size 320x240"},
      {10000, 9000, "size 7680x4320"},               {0, 500, "size 320x500"},
      {640, -5, "size 640x240"},                     {1000.5, 600.25, "size 1000.5x600.25"},
      {std::nullopt, 600, "size 1280x600"},
  };
  for (const auto& c : cases) {
    FakeWebview view("main");
    EXPECT_TRUE(shell::window_ctl(view, "size", c.w, c.h).ok());
    // Fullscreen and maximised states are left before the size is asked for, and centring follows
    // once the size is set.
    EXPECT_EQ(view.requests(), (Requests{"fullscreen off", "unmaximize", c.size, "center"}));
  }
}

TEST(WindowCtl, SizeIgnoresUndoFailuresButStopsAtTheSizeFailure) {
  FakeWebview view("main");
  view.fail("fullscreen off");
  view.fail("unmaximize");
  EXPECT_TRUE(shell::window_ctl(view, "size", 800, 600).ok());
  // All four requests are still made: the two failed ones are recorded as well, and neither stops
  // the sequence.
  EXPECT_EQ(view.requests().size(), 4u);

  FakeWebview failing("main");
  failing.fail("size");
  EXPECT_EQ(error_of(shell::window_ctl(failing, "size", 800, 600)), "size 800x600 failed");
  // No "center" at the end: a failed size ends the command, and its error is the result.
  EXPECT_EQ(failing.requests(), (Requests{"fullscreen off", "unmaximize", "size 800x600"}));
}

TEST(WindowCtl, OtherOps) {
  struct Case {
    std::string op;
    Requests requests;
  };
  const Case cases[] = {
      {"close", {"close"}},
      {"front", {"show", "set_focus"}},
      {"framed", {"decorations on"}},
      {"frameless", {"decorations off"}},
      {"maximize", {"maximize"}},
      {"fullscreen", {"fullscreen on"}},
  };
  // Each op runs twice, once with everything working and once with its last request failing. For
  // "front" that last one is "set_focus", whose error is reported.
  for (const auto& c : cases) {
    FakeWebview view("main");
    EXPECT_TRUE(shell::window_ctl(view, c.op, std::nullopt, std::nullopt).ok()) << c.op;
    EXPECT_EQ(view.requests(), c.requests) << c.op;
    FakeWebview failing("main");
    failing.fail(c.requests.back());
    EXPECT_EQ(error_of(shell::window_ctl(failing, c.op, std::nullopt, std::nullopt)), c.requests.back() + " failed");
  }
  FakeWebview hidden("main");
  hidden.fail("show");
  // A failed "show" is passed over and the focus is still asked for, so only the second request
  // decides the result of "front".
  EXPECT_TRUE(shell::window_ctl(hidden, "front", std::nullopt, std::nullopt).ok());
  EXPECT_EQ(hidden.requests(), (Requests{"show", "set_focus"}));
}

TEST(WindowCtl, UnknownOpsTouchNothing) {
  // Names match exactly: another case, a trailing space, a shortened name and the empty text are
  // all unknown, and the error comes before any request to the window.
  for (const char* op : {"Size", "fullScreen", "size ", "", "max"}) {
    FakeWebview view("main");
    EXPECT_EQ(error_of(shell::window_ctl(view, op, std::nullopt, std::nullopt)), shell::WINDOW_CTL_UNKNOWN_OP);
    EXPECT_TRUE(view.requests().empty());
  }
}

// --- velto_open_window -----------------------------------------------------------------

TEST(OpenWindow, LabelSanitising) {
  const std::string sixty(60, 'a');
  struct Case {
    std::optional<std::string> in;
    std::string out;
  };
  // ASCII letters, digits, '-' and '_' stay, everything else is dropped, and the rest is cut to
  // 48. If nothing is left, "velto-game" is used. Dropping comes before cutting: with the é in
  // front, a cut made first would leave fewer than 48 of the b's.
  const Case cases[] = {
      {std::nullopt, "velto-game"},
      {"", "velto-game"},
      {"game 1/x", "game1x"},
      {sixty, std::string(48, 'a')},
      {"بازی", "velto-game"},
      {"a.b:c_d-E9", "abc_d-E9"},
      {"é" + std::string(48, 'b') + "c", std::string(48, 'b')},
      {"main", "main"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::sanitize_window_label(c.in), c.out);
}

TEST(OpenWindow, AddressChecksComeFirst) {
  auto app = std::make_shared<FakeApp>();
  // A window with the default label is already open. If the label were looked up before the
  // address was checked, this window would be brought forward and its request list would not stay
  // empty.
  auto existing = std::make_shared<FakeWebview>("velto-game", PANEL);
  app->add_window(existing);
  struct Case {
    std::string url, error;
  };
  // Plain http on the panel's own host is refused with the same text as a strange host, so the
  // scheme counts as well as the name. An address without scheme and host is a bad one.
  const Case cases[] = {
      {"/app/hearthline", "velto_open_window: bad address"},
      {"http://" + HOST + "/", "velto_open_window: foreign host refused"},
      {"https://elsewhere.example/", "velto_open_window: foreign host refused"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(shell::open_window(*app, {c.url})), c.error);
  EXPECT_TRUE(app->built.empty());
  EXPECT_TRUE(existing->requests().empty());
}

TEST(OpenWindow, BuildsAPanelWindow) {
  auto app = std::make_shared<FakeApp>();
  // The scheme is in capitals on purpose. The window must open the parsed address, where it is
  // lower case, and not the caller's text; path and query are kept.
  const std::string url = "HTTPS://" + HOST + "/app/other?x=1";
  // The fields are address, width, height, label and title, in this order. The two sizes and the
  // title are left out, so the checks below see their defaults.
  ASSERT_TRUE(shell::open_window(*app, {url, std::nullopt, std::nullopt, std::string("game 1/x"), std::nullopt}).ok());
  ASSERT_EQ(app->built.size(), 1u);
  const fw::WindowConfig& c = app->built[0];
  EXPECT_EQ(c.label, "game1x");
  EXPECT_EQ(c.content, fw::WindowConfig::Content::Remote);
  EXPECT_EQ(c.url, "https://" + HOST + "/app/other?x=1");
  EXPECT_EQ(c.title, shell::default_window_title);
  EXPECT_EQ(c.width, 1280);
  EXPECT_EQ(c.height, 800);
  EXPECT_TRUE(c.focused);
  EXPECT_FALSE(c.maximized);
  EXPECT_FALSE(c.min_size);
  EXPECT_TRUE(c.drag_drop_handler);
  EXPECT_EQ(c.init_scripts, std::vector<std::string>{shell::opened_window_init_script(PANEL)});
  // A new window gets only "set_focus"; "show" is asked for when a window with that label is
  // already open.
  EXPECT_EQ(app->last_built->requests(), Requests{"set_focus"});
}

TEST(OpenWindow, SizeClampsAndTitle) {
  struct Case {
    std::optional<double> w, h;
    double cw, ch;
  };
  // The lower bound here is 480x360, above the 320x240 of the "size" op, while the upper bound is
  // the same. A missing width becomes 1280 although a height is given.
  const Case cases[] = {{100, 100, 480, 360}, {9999, 9999, 7680, 4320}, {std::nullopt, 700.5, 1280, 700.5}};
  for (const auto& c : cases) {
    FakeApp app;
    ASSERT_TRUE(shell::open_window(app, {PANEL, c.w, c.h, std::nullopt, std::string("")}).ok());
    EXPECT_EQ(app.built.at(0).width, c.cw);
    EXPECT_EQ(app.built.at(0).height, c.ch);
    // An empty title is kept as given; the default title stands in only for a missing one.
    EXPECT_EQ(app.built.at(0).title, "");
  }
}

TEST(OpenWindow, AnOpenLabelIsBroughtForwardOnly) {
  FakeApp app;
  auto main = std::make_shared<FakeWebview>("main", PANEL);
  // Both requests are made to fail, and the command still succeeds: bringing an open window
  // forward reports no errors.
  main->fail("show");
  main->fail("set_focus");
  app.add_window(main);
  // Address, size and title differ from those of the open window, yet its only requests are to
  // show and focus it: the new values are dropped.
  EXPECT_TRUE(shell::open_window(app, {"https://" + HOST + "/elsewhere", 500, 500, std::string("main"), std::string("t")}).ok());
  EXPECT_TRUE(app.built.empty());
  EXPECT_EQ(main->requests(), (Requests{"show", "set_focus"}));

  // Neither call gives a label, so both use the default one. The first builds the window, and the
  // second finds it and brings it forward in spite of its different address.
  ASSERT_TRUE(shell::open_window(app, {PANEL}).ok());
  ASSERT_TRUE(shell::open_window(app, {"https://" + HOST + "/second"}).ok());
  EXPECT_EQ(app.built.size(), 1u);
  EXPECT_EQ(app.last_built->requests(), (Requests{"set_focus", "show", "set_focus"}));
}

TEST(OpenWindow, BuildFailureIsTheFrameworksText) {
  FakeApp app;
  app.build_error = "label `velto-game` already exists";
  // The error of the build is handed on word for word, without the command's name in front.
  EXPECT_EQ(error_of(shell::open_window(app, {PANEL})), app.build_error);
}

// --- gates and app windows --------------------------------------------------------------

TEST(Gate, OnlyTheMainPanelIsShown) {
  FakeWebview main("main", PANEL);
  EXPECT_TRUE(shell::gate_open(main).ok());
  EXPECT_EQ(main.requests(), Requests{"show"});
  // Called twice because a repeated ready call has to succeed as well.
  EXPECT_TRUE(shell::app_ready(main).ok());
  EXPECT_TRUE(shell::app_ready(main).ok());

  // Label and address must both fit. The first window shows the panel under another label, the
  // second has the right label but a foreign address, and neither may be asked for anything.
  for (auto* view : {new FakeWebview("velto-battle-1", PANEL), new FakeWebview("main", "https://elsewhere.example/")}) {
    EXPECT_EQ(error_of(shell::gate_open(*view)), shell::GATE_REFUSED);
    EXPECT_EQ(error_of(shell::app_ready(*view)), shell::READY_REFUSED);
    EXPECT_TRUE(view->requests().empty());
    delete view;
  }

  FakeWebview failing("main", PANEL);
  failing.fail("show");
  EXPECT_EQ(error_of(shell::gate_open(failing)), "show failed");
}

// Stands in for starting a process: open_app_window gets one of these functions as its launcher,
// and the recording one notes program and argument here. The list outlives a test, so it is
// cleared before use.
std::vector<std::pair<std::string, std::string>> g_launched;
base::Result<void> record_launch(const std::string& exe, const std::string& arg) {
  g_launched.emplace_back(exe, arg);
  return {};
}
base::Result<void> failing_launch(const std::string&, const std::string&) { return base::Error("No such file"); }

TEST(AppWindow, StartsItselfOnTheParsedAddress) {
  g_launched.clear();
  struct Case {
    std::string url, error;
  };
  // The same checks as for velto_open_window, but the texts carry no command name in front. The
  // list of launches must stay empty for all of them.
  const Case refused[] = {
      {"/app/hearthline", "bad address"},
      {"", "bad address"},
      {"http://" + HOST + "/", "foreign host refused"},
      {"https://elsewhere.example/", "foreign host refused"},
  };
  for (const auto& c : refused) EXPECT_EQ(error_of(shell::open_app_window(c.url, record_launch)), c.error);
  EXPECT_TRUE(g_launched.empty());

  std::string shouted = "HTTPS://" + HOST;
  // toupper takes values of unsigned char, and a negative char would be undefined behaviour; hence
  // the cast.
  for (auto& ch : shouted) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_TRUE(shell::open_app_window(shouted, record_launch).ok());
  ASSERT_EQ(g_launched.size(), 1u);
  // The parsed address is passed on: scheme and host are lower case again and the empty path has
  // become "/".
  EXPECT_EQ(g_launched[0].second, "https://" + HOST + "/");
  char self[4096] = {};
  // readlink writes no terminating NUL. The zeroed buffer and the one byte held back supply it, so
  // `self` can be compared as a string.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  EXPECT_EQ(g_launched[0].first, self);

  // A launcher's error reaches the caller unchanged.
  EXPECT_EQ(error_of(shell::open_app_window(PANEL, failing_launch)), "No such file");
}

TEST(AppWindow, SpawnedChildGetsExactlyOneArgument) {
  // /bin/sh -c would run the argument as a command; an argument is never a command line.
  // Named for this process (another test run may be beside this one); the child may start late
  // on a busy machine.
  const std::string marker = ::testing::TempDir() + "spawned-marker-" + std::to_string(getpid());
  // A marker left by an earlier process with the same id would end the wait below before the child
  // had done anything.
  std::remove(marker.c_str());
  // touch creates the file its argument names, so the marker appears only if the path reached the
  // child as an argument.
  ASSERT_TRUE(shell::spawn_own_instance("/usr/bin/touch", marker).ok());
  // Looks every 20 ms, 1500 times at most, so it waits about 30 seconds before giving up and stops
  // as soon as the file exists.
  for (int i = 0; i < 1500 && access(marker.c_str(), F_OK) != 0; ++i) usleep(20000);
  EXPECT_EQ(access(marker.c_str(), F_OK), 0);
  std::remove(marker.c_str());
  // A program that cannot be started is reported to the caller in the result.
  EXPECT_FALSE(shell::spawn_own_instance("/nonexistent/velto", "x").ok());
}

// --- the dispatcher ---------------------------------------------------------------------

TEST(Dispatcher, KnowsExactlyItsSeventeenNames) {
  const char* known[] = {"tts_stop", "tts_speak", "tts_available", "velto_gate_open", "velto_gate_show",
                         "velto_app_ready", "velto_open_app_window", "velto_window_ctl", "velto_open_window",
                         "velto_update_begin", "velto_update_chunk", "velto_update_install", "velto_signin_state",
                         "velto_signin_mint", "velto_signin_share", "velto_signin_forget",
                         "velto_signin_forget_here"};
  for (const char* name : known) EXPECT_NE(shell::find_command(name), nullptr) << name;
  // Near misses of real names: capitals, a space at either end, a cut name. Lookup takes whole
  // names exactly as written.
  for (const char* name : {"TTS_STOP", "tts_stop ", " tts_stop", "velto_window", "velto_signin_forget_her",
                           "tarnovel_devtools", "tarnovel_private_window", "tarnovel_set_options", "", "tts"}) {
    EXPECT_EQ(shell::find_command(name), nullptr) << name;
    auto app = shell_test::leaked_app();
    CallProbe probe;
    auto call = probe.make(name, fw::Json::object(), std::make_shared<FakeWebview>("main", PANEL), app);
    // For an unknown name the handler returns false and must leave the reply open, since answering
    // it would take the call from the framework.
    EXPECT_FALSE(shell::invoke_handler(call)) << name;
    EXPECT_FALSE(call.reply.settled()) << "an unknown call is left to the framework";
  }
}

// Each command's kind, observed: an immediate command has answered on the dispatching thread
// before the dispatch returns; a task command answers from one of the runtime's workers. The
// calls are made to fail at their first reader (raw bytes, a window that is not a webview
// window) or, for the one without a reader, to find the shared sign-in switched off, so that
// no body reaches speech, the keyring or a window.
TEST(Dispatcher, EveryCommandKeepsItsKind) {
  const std::pair<const char*, shell::CommandKind> kinds[] = {
      {"tts_stop", shell::CommandKind::Immediate},
      {"tts_speak", shell::CommandKind::Immediate},
      {"tts_available", shell::CommandKind::Immediate},
      {"velto_gate_open", shell::CommandKind::Immediate},
      {"velto_gate_show", shell::CommandKind::Immediate},
      {"velto_app_ready", shell::CommandKind::Immediate},
      {"velto_open_app_window", shell::CommandKind::Immediate},
      {"velto_window_ctl", shell::CommandKind::Task},
      {"velto_open_window", shell::CommandKind::Task},
      {"velto_update_begin", shell::CommandKind::Immediate},
      {"velto_update_chunk", shell::CommandKind::Immediate},
      {"velto_update_install", shell::CommandKind::Immediate},
      {"velto_signin_state", shell::CommandKind::Immediate},
      {"velto_signin_mint", shell::CommandKind::Task},
      {"velto_signin_share", shell::CommandKind::Task},
      {"velto_signin_forget", shell::CommandKind::Task},
      {"velto_signin_forget_here", shell::CommandKind::Task},
  };
  const char* old_switch = std::getenv("VELTO_SHARED_SIGNIN");
  // The value is copied because the setenv below may invalidate the pointer that getenv gave.
  const std::optional<std::string> saved = old_switch ? std::optional<std::string>(old_switch) : std::nullopt;
  setenv("VELTO_SHARED_SIGNIN", "0", 1);

  auto app = shell_test::leaked_app();
  auto odd = std::make_shared<FakeWebview>("main", PANEL);
  // The webview is still called "main" but its window now has another label, so commands that ask
  // for the calling webview window fail before their body runs.
  odd->set_window_label("other");
  const auto dispatcher = std::this_thread::get_id();
  for (const auto& [name, kind] : kinds) {
    struct Seen {
      std::thread::id thread;
      bool during_dispatch = false;
    };
    // The promise and the flag are shared with the reply callback, which may run on a worker while
    // this loop goes on, so each side keeps them alive.
    auto seen = std::make_shared<std::promise<Seen>>();
    auto dispatching = std::make_shared<std::atomic<bool>>(true);
    fw::CommandCall call;
    call.name = name;
    call.payload = std::vector<uint8_t>{1, 2, 3};
    call.webview = odd;
    call.app = app;
    call.reply = fw::Reply([seen, dispatching](bool, std::string) {
      seen->set_value({std::this_thread::get_id(), dispatching->load()});
    });
    auto answered = seen->get_future();
    ASSERT_TRUE(shell::invoke_handler(call)) << name;
    // Cleared only after invoke_handler has returned, so a reply that saw it set came while the
    // dispatch was still running.
    dispatching->store(false);
    // The limit turns a reply that never comes into a failed test and not a hang.
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
    const Seen s = answered.get();
    // Both conditions are needed for an immediate command. For a task the thread alone decides,
    // because a quick worker may answer while the flag is still set.
    const bool immediate = s.thread == dispatcher && s.during_dispatch;
    const bool task = s.thread != dispatcher;
    if (kind == shell::CommandKind::Immediate)
      EXPECT_TRUE(immediate) << name << " is an immediate command";
    else
      EXPECT_TRUE(task) << name << " is a task command";
  }
  // All the calls went through this one window, so an empty list shows that no command body asked
  // it for anything.
  EXPECT_EQ(odd->requests(), Requests{});

  // Restores the earlier state, including a variable that was not set at all.
  if (saved)
    setenv("VELTO_SHARED_SIGNIN", saved->c_str(), 1);
  else
    unsetenv("VELTO_SHARED_SIGNIN");
}

TEST(Dispatcher, ImmediateCommandsAnswerInsideTheCall) {
  auto app = shell_test::leaked_app();
  auto main = std::make_shared<FakeWebview>("main", PANEL);
  CallProbe probe;
  // The command takes no such argument; an unknown key in the payload must not make it fail.
  auto call = probe.make("velto_gate_show", {{"extra", 1}}, main, app);
  EXPECT_TRUE(shell::invoke_handler(call));
  // Checked before wait(), which would also accept an answer that arrives later.
  ASSERT_TRUE(probe.answered_now());
  Answer a = probe.wait();
  EXPECT_TRUE(a.ok);
  // A command without a result answers with the JSON text null.
  EXPECT_EQ(a.text, "null");
  EXPECT_EQ(main->requests(), Requests{"show"});

  CallProbe missing;
  auto no_url = missing.make("velto_open_app_window", fw::Json::object(), main, app);
  EXPECT_TRUE(shell::invoke_handler(no_url));
  ASSERT_TRUE(missing.answered_now());
  a = missing.wait();
  EXPECT_FALSE(a.ok);
  // The message for a missing argument has to name both the argument and the command.
  EXPECT_NE(a.text.find("`url`"), std::string::npos) << a.text;
  EXPECT_NE(a.text.find("velto_open_app_window"), std::string::npos) << a.text;

  CallProbe raw;
  auto bytes = raw.make("velto_open_app_window", fw::Json(), main, app);
  // Replaces the JSON payload with raw bytes, from which no named argument can be read; the error
  // must still mention the argument.
  bytes.payload = std::vector<uint8_t>{1, 2, 3};
  EXPECT_TRUE(shell::invoke_handler(bytes));
  a = raw.wait();
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.text.find("url"), std::string::npos) << a.text;
}

TEST(Dispatcher, TaskCommandsReadTheirArgumentsInTheTask) {
  auto app = shell_test::leaked_app();
  auto window = std::make_shared<FakeWebview>("velto-battle-1", PANEL);

  CallProbe bad;
  // A number where text is expected is an error of reading arguments, reported through the reply.
  // The handler still returns true, since the command is known.
  auto call = bad.make("velto_window_ctl", {{"op", 5}}, window, app);
  EXPECT_TRUE(shell::invoke_handler(call));
  Answer a = bad.wait();
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.text.find("`op`"), std::string::npos) << a.text;

  CallProbe close;
  // "close" has no use for a width, yet all arguments are read before the body runs. The wrong
  // type therefore fails the call, and the window is not closed.
  auto width_text = close.make("velto_window_ctl", {{"op", "close"}, {"width", "wide"}}, window, app);
  EXPECT_TRUE(shell::invoke_handler(width_text));
  a = close.wait();
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.text.find("`width`"), std::string::npos) << a.text;
  EXPECT_TRUE(window->requests().empty());

  CallProbe size;
  // A null width counts as missing and becomes 1280, and a whole number will do for a height,
  // which gives 1280x600.
  auto good = size.make("velto_window_ctl", {{"op", "size"}, {"width", nullptr}, {"height", 600}}, window, app);
  EXPECT_TRUE(shell::invoke_handler(good));
  a = size.wait();
  EXPECT_TRUE(a.ok) << a.text;
  EXPECT_EQ(window->requests(), (Requests{"fullscreen off", "unmaximize", "size 1280x600", "center"}));

  CallProbe open;
  // The label is refused for its type and not turned into "7", and no window is built although the
  // address is good.
  auto opener = open.make("velto_open_window", {{"url", PANEL}, {"label", 7}}, window, app);
  EXPECT_TRUE(shell::invoke_handler(opener));
  a = open.wait();
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.text.find("`label`"), std::string::npos) << a.text;
  EXPECT_TRUE(app->built.empty());

  CallProbe opened;
  // The counterpart to the refused call: with every argument well typed, the same app builds
  // exactly one window, and the title arrives unchanged.
  auto opener2 = opened.make("velto_open_window", {{"url", PANEL}, {"title", "T"}}, window, app);
  EXPECT_TRUE(shell::invoke_handler(opener2));
  a = opened.wait();
  EXPECT_TRUE(a.ok) << a.text;
  ASSERT_EQ(app->built.size(), 1u);
  EXPECT_EQ(app->built[0].title, "T");
}

TEST(Dispatcher, TheCallingWindowIsReadFirst) {
  auto app = shell_test::leaked_app();
  auto odd = std::make_shared<FakeWebview>("main", PANEL);
  // Webview name and address would pass the check for the main panel. Only the differing window
  // label makes the call fail, so the error has to be the one about the calling window and not the
  // refusal of velto_app_ready.
  odd->set_window_label("other");
  CallProbe probe;
  auto call = probe.make("velto_app_ready", fw::Json::object(), odd, app);
  EXPECT_TRUE(shell::invoke_handler(call));
  Answer a = probe.wait();
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.text.find("not a webview window"), std::string::npos) << a.text;
}

}  // namespace
