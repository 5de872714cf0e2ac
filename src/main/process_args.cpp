#include "process_args.h"

namespace shell {

namespace {

int g_argc = 0;
char** g_argv = nullptr;

// glibc hands argc and argv to the functions of .init_array, so the arguments are known
// without the entry point having to pass them down.
void capture_arguments(int argc, char** argv, char**) {
  g_argc = argc;
  g_argv = argv;
}

[[gnu::section(".init_array"), gnu::used]] void (*capture_arguments_entry)(int, char**, char**) =
    capture_arguments;

}  // namespace

std::vector<std::string> process_arguments() {
  std::vector<std::string> args;
  for (int i = 0; i < g_argc && g_argv && g_argv[i]; ++i) args.emplace_back(g_argv[i]);
  return args;
}

}  // namespace shell
