#include <plenwick/signin_log.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace plenwick {

void signin_log(std::string_view text) {
  std::string line(SIGNIN_LOG_PREFIX);
  line += text;
  line += '\n';
  // Holding stderr's own lock keeps the line whole against this process's stdio writers too;
  // the write loop covers a pipe that takes the line in parts.
  flockfile(stderr);
  std::fflush(stderr);
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  funlockfile(stderr);
}

}  // namespace plenwick
