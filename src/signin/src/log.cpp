#include "log.h"

#include <cstdio>
#include <string>

namespace signin::detail {

void log_line(std::string_view text) {
  // One write of the whole line, so that lines of different threads never interleave.
  std::string line = "[velto-signin] ";
  line += text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace signin::detail
