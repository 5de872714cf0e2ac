/*
 * Carries out the gate and ready commands: each finds the calling window, tests it with
 * is_main_panel and settles the reply with the outcome.
 */
#include <panel/panel.h>

#include "commands.h"

namespace shell {

namespace {

base::Result<fw::Json> run_gate_open(fw::CommandCall& call) {
  TRY(auto window, fw::read_calling_window(call));
  return gate_open(*window);
}

base::Result<fw::Json> run_app_ready(fw::CommandCall& call) {
  TRY(auto window, fw::read_calling_window(call));
  return app_ready(*window);
}

}  // namespace

base::Result<fw::Json> gate_open(fw::Webview& caller) {
  if (!is_main_panel(caller)) return base::Error(std::string(GATE_REFUSED));
  // Comes after the page check, so a refused caller's window is left as it was; a failed show
  // becomes the command's error.
  TRY_VOID(caller.show());
  return fw::Json();
}

base::Result<fw::Json> app_ready(const fw::Webview& caller) {
  if (!is_main_panel(caller)) return base::Error(std::string(READY_REFUSED));
  return fw::Json();
}

void velto_gate_open(fw::CommandCall& call) { answer(call, run_gate_open(call)); }
void velto_app_ready(fw::CommandCall& call) { answer(call, run_app_ready(call)); }

}  // namespace shell
