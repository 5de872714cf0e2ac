/*
 * Answers from the environment whether sign-in is shared and where its directory lies, and reads
 * the wall clock; signin_dir puts home_hash of HOME in the name to keep homes apart under one
 * base.
 */
#include <plenwick/directory.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <base/text.h>

namespace plenwick {

Watermark SIGNED_OUT_WATERMARK;

bool shared_signin_enabled() {
  const char* raw = std::getenv("VELTO_SHARED_SIGNIN");
  // Unset or non-UTF-8 counts as on; " 0 " switches off, "00" does not.
  if (!raw || !base::is_valid_utf8(raw)) return true;
  return base::trim_white_space(raw) != "0";
}

std::uint32_t home_hash(std::string_view bytes) {
  // A product's low 32 bits depend only on its factors' low 32 bits, so the 64-bit basis and prime
  // are cut to theirs.
  std::uint32_t h = 0x84222325u;
  for (unsigned char b : bytes) h = (h ^ b) * 0x1B3u;
  return h;
}

std::filesystem::path signin_dir() {
  namespace fs = std::filesystem;
  if (const char* own = std::getenv("VELTO_SIGNIN_DIR"); own && *own) return fs::path(own);

  fs::path base;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    base = runtime;
  else if (const char* tmp = std::getenv("TMPDIR"))
    base = tmp;  // an empty value stays empty: the directory is then relative
  else
    base = "/tmp";

  const char* home = std::getenv("HOME");
  // An unset HOME and a non-UTF-8 one give the same name.
  std::string_view home_bytes = (home && base::is_valid_utf8(home)) ? home : "";
  char name[32];
  std::snprintf(name, sizeof name, "velto-signin-%08x", home_hash(home_bytes));
  return base.empty() ? fs::path(name) : base / name;
}

std::int64_t now_ms() {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  // 12 s and 345678901 ns give 12345.
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace plenwick
