#pragma once
// Label globs: "*" matches any run of characters (none included); every other character
// matches only itself. Whole-text, case-sensitive.

#include <string>
#include <string_view>

namespace url {

class Glob {
 public:
  explicit Glob(std::string pattern);
  bool matches(std::string_view text) const;
  const std::string& pattern() const { return m_pattern; }

 private:
  std::string m_pattern;
};

}  // namespace url
