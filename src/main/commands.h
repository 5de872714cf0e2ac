#pragma once
// The shell's own command bodies. Each one reads its arguments from the call and answers its
// reply exactly once.
//
// Immediate commands run on the main thread inside the dispatch; task commands run on a
// worker thread of the task runtime, where the dispatcher moved the whole call.

#include <optional>
#include <string>
#include <string_view>

#include <base/result.h>
#include <framework/app.h>
#include <framework/command.h>
#include <framework/json.h>

namespace shell {

// Settles the call's reply with a value or a plain error text.
void answer(fw::CommandCall& call, const base::Result<fw::Json>& result);

// Immediate.
void velto_gate_open(fw::CommandCall& call);  // also velto_gate_show
void velto_app_ready(fw::CommandCall& call);
void velto_open_app_window(fw::CommandCall& call);

// Tasks.
void velto_window_ctl(fw::CommandCall& call);
void velto_open_window(fw::CommandCall& call);

// The shared sign-in's commands (velto_signin_state is immediate, the others tasks).
void velto_signin_state(fw::CommandCall& call);
void velto_signin_mint(fw::CommandCall& call);
void velto_signin_share(fw::CommandCall& call);
void velto_signin_forget(fw::CommandCall& call);
void velto_signin_forget_here(fw::CommandCall& call);

// The bodies behind the commands, for callers that already hold the arguments.

inline constexpr std::string_view GATE_REFUSED = "gate: not the application's own page";
inline constexpr std::string_view READY_REFUSED = "ready: not the application's own page";
base::Result<fw::Json> gate_open(fw::Webview& caller);
base::Result<fw::Json> app_ready(const fw::Webview& caller);

inline constexpr std::string_view APP_WINDOW_NO_PANEL = "velto_open_app_window: no panel address";
inline constexpr std::string_view APP_WINDOW_BAD_ADDRESS = "bad address";
inline constexpr std::string_view APP_WINDOW_FOREIGN_HOST = "foreign host refused";
// Starts a second instance of this program on the parsed address. The launcher is what
// starts a process from the executable and its one argument (replaced in tests).
using ProcessLauncher = base::Result<void> (*)(const std::string& executable, const std::string& argument);
base::Result<fw::Json> open_app_window(std::string_view url, ProcessLauncher launch);
base::Result<void> spawn_own_instance(const std::string& executable, const std::string& argument);

inline constexpr std::string_view WINDOW_CTL_UNKNOWN_OP = "velto_window_ctl: unknown op";
base::Result<fw::Json> window_ctl(fw::Webview& window, std::string_view op, std::optional<double> width,
                                  std::optional<double> height);

inline constexpr std::string_view OPEN_WINDOW_NO_PANEL = "velto_open_window: no panel address";
inline constexpr std::string_view OPEN_WINDOW_BAD_ADDRESS = "velto_open_window: bad address";
inline constexpr std::string_view OPEN_WINDOW_FOREIGN_HOST = "velto_open_window: foreign host refused";
inline constexpr std::string_view DEFAULT_WINDOW_LABEL = "velto-game";
inline constexpr std::string_view default_window_title = "ولتو";
inline constexpr size_t WINDOW_LABEL_LIMIT = 48;
// Keeps ASCII letters, digits, "_" and "-", at most 48 of them; "velto-game" when none.
std::string sanitize_window_label(const std::optional<std::string>& label);
struct OpenWindowRequest {
  std::string url;
  std::optional<double> width, height;
  std::optional<std::string> label, title;
};
base::Result<fw::Json> open_window(fw::App& app, const OpenWindowRequest& request);

}  // namespace shell
