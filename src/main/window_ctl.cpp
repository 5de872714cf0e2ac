/*
 * Carries out one window operation, named by a string, on the window that made the call. The
 * command handler reads the arguments, ending at the first one that fails, and hands them to
 * window_ctl, whose result becomes the answer. A successful operation answers with a default Json,
 * and an unknown name with an error.
 */
#include <algorithm>

#include "commands.h"

namespace shell {

namespace {

// Bounds of "size", logical pixels; the defaults are the main window's size.
constexpr double CTL_DEFAULT_WIDTH = 1280, CTL_DEFAULT_HEIGHT = 800;
constexpr double CTL_MIN_WIDTH = 320, CTL_MIN_HEIGHT = 240;
constexpr double CTL_MAX_WIDTH = 7680, CTL_MAX_HEIGHT = 4320;

// Lower bound first, then upper; fractions stay.
double clamp_size(double value, double low, double high) { return std::min(std::max(value, low), high); }

// Gives a step without a value the result type of a command: its error passes through, success
// becomes a default Json.
base::Result<fw::Json> done(base::Result<void> step) {
  if (!step) return std::move(step).error();
  return fw::Json();
}

base::Result<fw::Json> run_window_ctl(fw::CommandCall& call) {
  TRY(auto window, fw::read_calling_window(call));
  TRY(auto op, fw::read_string(call, "op"));
  TRY(auto width, fw::read_optional_number(call, "width"));
  TRY(auto height, fw::read_optional_number(call, "height"));
  return window_ctl(*window, op, width, height);
}

}  // namespace

base::Result<fw::Json> window_ctl(fw::Webview& window, std::string_view op, std::optional<double> width,
                                  std::optional<double> height) {
  if (op == "size") {
    // A missing width counts as 1280; a given 100 is raised to 320 and 9000 is lowered to 7680.
    const double w = clamp_size(width.value_or(CTL_DEFAULT_WIDTH), CTL_MIN_WIDTH, CTL_MAX_WIDTH);
    const double h = clamp_size(height.value_or(CTL_DEFAULT_HEIGHT), CTL_MIN_HEIGHT, CTL_MAX_HEIGHT);
    (void)window.set_fullscreen(false);
    (void)window.unmaximize();
    // Of the steps of "size", only this one can fail the operation, and then the window is not
    // centred.
    TRY_VOID(window.set_inner_size(w, h));
    (void)window.center();
    return fw::Json();
  }
  if (op == "close") return done(window.close());
  if (op == "front") {
    (void)window.show();
    // A failed show is ignored; the focus step alone decides the answer.
    return done(window.set_focus());
  }
  if (op == "framed") return done(window.set_decorations(true));
  if (op == "frameless") return done(window.set_decorations(false));
  if (op == "maximize") return done(window.maximize());
  if (op == "fullscreen") return done(window.set_fullscreen(true));
  return base::Error(std::string(WINDOW_CTL_UNKNOWN_OP));
}

void velto_window_ctl(fw::CommandCall& call) { answer(call, run_window_ctl(call)); }

}  // namespace shell
