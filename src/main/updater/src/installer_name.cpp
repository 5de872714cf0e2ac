/*
 * Reduces a file name to its last path component in a small ASCII alphabet and accepts it only
 * with a listed installer suffix; a separate function turns byte counts into a whole percentage.
 */
#include <updater/detail/installer.h>

#include <cmath>
#include <limits>

#include <base/text.h>

namespace shell {

base::Result<std::string> sanitize_installer_name(std::string_view filename) {
  const size_t sep = filename.find_last_of("/\\");
  const std::string_view last = sep == std::string_view::npos ? filename : filename.substr(sep + 1);
  std::string name;
  for (const char c : last) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_';
    if (keep) name += c;
  }
  // Runs after the filter, so "..a b.deb." has become "..ab.deb." and leaves here as "ab.deb". A
  // name with nothing left but dots, or nothing at all, is refused.
  const size_t first = name.find_first_not_of('.');
  if (first == std::string::npos) return base::Error(std::string(BAD_INSTALLER_NAME_TEXT));
  name = name.substr(first, name.find_last_not_of('.') - first + 1);
  if (name.size() > MAX_INSTALLER_NAME) return base::Error(std::string(BAD_INSTALLER_NAME_TEXT));
  const std::string lower = base::ascii_lowercase(name);
  for (const auto suffix : INSTALLER_SUFFIXES)
    if (lower.ends_with(suffix)) return name;
  return base::Error(std::string(UNSUPPORTED_KIND_TEXT));
}

int32_t update_percent(uint64_t received, uint64_t total) {
  // An unknown total gives -1. Otherwise 1 of 3 gives 33, and 5 of 4 is held at 100.
  if (total == 0) return -1;
  double p = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
  if (p > 100.0) p = 100.0;
  if (std::isnan(p)) return 0;
  if (p <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(p);
}

}  // namespace shell
