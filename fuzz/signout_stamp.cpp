// The signed-out stamp reader against the rule written plainly: valid UTF-8, White_Space
// trimmed from both ends, an optional sign, decimal digits, a value that fits in 64 bits;
// anything else reads 0. The file reader gives the same as the text reader.
//
// Input: the content of the stamp file.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include <plenwick/directory.h>

#include "oracle.h"

namespace {

int64_t plain(std::string_view text) {
  if (!oracle::valid_utf8(text)) return 0;
  std::vector<char32_t> cps;
  for (size_t i = 0; i < text.size();) cps.push_back(*oracle::utf8_at(text, i));
  size_t a = 0, b = cps.size();
  while (a < b && oracle::white_space(cps[a])) ++a;
  while (b > a && oracle::white_space(cps[b - 1])) --b;
  bool negative = false;
  if (a < b && (cps[a] == '+' || cps[a] == '-')) negative = cps[a++] == '-';
  if (a == b) return 0;
  __int128 v = 0;
  for (size_t i = a; i < b; ++i) {
    if (cps[i] < '0' || cps[i] > '9') return 0;
    v = v * 10 + (cps[i] - '0');
    if (v > ((__int128)1 << 64)) return 0;
  }
  if (negative) v = -v;
  if (v < INT64_MIN || v > INT64_MAX) return 0;
  return int64_t(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const int64_t got = plenwick::parse_signed_out_at(text);
  if (got != plain(text)) oracle::fail("the stamp reader and the plain rule disagree");

  // The same through the file, for contents of the size a stamp file has.
  if (size > 512) return 0;
  static const std::filesystem::path dir = [] {
    char tmpl[] = "/tmp/fuzz-stamp-XXXXXX";
    return std::filesystem::path(mkdtemp(tmpl));
  }();
  const auto file = dir / plenwick::SIGNED_OUT_FILE;
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  CHECK(fd >= 0);
  CHECK(::write(fd, data, size) == ssize_t(size));
  ::close(fd);
  CHECK(plenwick::read_signed_out_at(dir) == got);
  return 0;
}
