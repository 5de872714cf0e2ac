#pragma once
// The command dispatcher: the one entry through which pages reach the shell's own commands.

#include <string_view>

#include <framework/command.h>

namespace shell {

enum class CommandKind { Immediate, Task };

struct ShellCommand {
  std::string_view name;
  CommandKind kind;
  void (*body)(fw::CommandCall& call);
};

// The known command, matched byte for byte; nullptr for any other name.
const ShellCommand* find_command(std::string_view name);

// True when the name is known: the call is then consumed and answered, at once or from a
// task on the application's runtime. False leaves the call to the framework's "not found".
bool invoke_handler(fw::CommandCall& call);

}  // namespace shell
