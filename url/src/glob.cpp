#include <url/glob.h>

#include <utility>

namespace url {

Glob::Glob(std::string pattern) : m_pattern(std::move(pattern)) {}

// Greedy match with one backtrack point: the last "*" seen. Linear in practice and never
// exponential, whatever the number of stars.
bool Glob::matches(std::string_view text) const {
  std::string_view p = m_pattern;
  size_t pi = 0, ti = 0;
  size_t star = std::string_view::npos, star_ti = 0;
  while (ti < text.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      star_ti = ti;
    } else if (pi < p.size() && p[pi] == text[ti]) {
      ++pi;
      ++ti;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ti = ++star_ti;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace url
