/*
 * Looks a page's command up by name in a constant table and runs its body in one of two ways:
 * immediate bodies run inside the call itself, task bodies run on the application's runtime after
 * the call has been moved into shared ownership. Bodies that produce a result hand it to answer,
 * which turns it into a resolve or a reject of the reply.
 */
#include "dispatcher.h"

#include <memory>

#include <speech/speech.h>
#include <updater/updater.h>

#include "commands.h"

namespace shell {

namespace {

// The kind in a row decides which thread the body runs on. Two names may share one body, as
// velto_gate_open and velto_gate_show do.
constexpr ShellCommand COMMANDS[] = {
    {"tts_stop", CommandKind::Immediate, tts_stop},
    {"tts_speak", CommandKind::Immediate, tts_speak},
    {"tts_available", CommandKind::Immediate, tts_available},
    {"velto_gate_open", CommandKind::Immediate, velto_gate_open},
    {"velto_gate_show", CommandKind::Immediate, velto_gate_open},
    {"velto_app_ready", CommandKind::Immediate, velto_app_ready},
    {"velto_open_app_window", CommandKind::Immediate, velto_open_app_window},
    {"velto_window_ctl", CommandKind::Task, velto_window_ctl},
    {"velto_open_window", CommandKind::Task, velto_open_window},
    {"velto_update_begin", CommandKind::Immediate, velto_update_begin},
    {"velto_update_chunk", CommandKind::Immediate, velto_update_chunk},
    {"velto_update_install", CommandKind::Immediate, velto_update_install},
    {"velto_signin_state", CommandKind::Immediate, velto_signin_state},
    {"velto_signin_mint", CommandKind::Task, velto_signin_mint},
    {"velto_signin_share", CommandKind::Task, velto_signin_share},
    {"velto_signin_forget", CommandKind::Task, velto_signin_forget},
    {"velto_signin_forget_here", CommandKind::Task, velto_signin_forget_here},
};

}  // namespace

void answer(fw::CommandCall& call, const base::Result<fw::Json>& result) {
  if (result.ok())
    call.reply.resolve(result.value());
  else
    call.reply.reject(result.error().text);
}

const ShellCommand* find_command(std::string_view name) {
  for (const auto& command : COMMANDS)
    if (command.name == name) return &command;
  return nullptr;
}

bool invoke_handler(fw::CommandCall& call) {
  const ShellCommand* command = find_command(call.name);
  if (!command) return false;
  if (command->kind == CommandKind::Immediate) {
    command->body(call);
    return true;
  }
  // The task owns the call whole; its arguments are read there, not here.
  auto app = call.app;
  // The app pointer is taken before this move because the caller's call is moved-from afterwards;
  // from here on the name and reply are reached through owned.
  auto owned = std::make_shared<fw::CommandCall>(std::move(call));
  if (!app) {
    owned->reply.reject("no application for command `" + owned->name + "`");
    return true;
  }
  // The captured shared pointer keeps the call alive after this function has returned, until the
  // task is finished with it.
  app->runtime().spawn([owned, body = command->body] { body(*owned); });
  return true;
}

}  // namespace shell
