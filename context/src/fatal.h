#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace context::detail {

// The context is built from constants, so a failure is a fault of the build: report, abort.
[[noreturn]] inline void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace context::detail
