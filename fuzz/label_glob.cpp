// Label globs against a plain matcher. Input: the glob, "\n", the label.

#include <url/glob.h>

#include "oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nl = in.find('\n');
  std::string_view pattern = in.substr(0, nl);
  std::string_view label = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  if (pattern.size() > 256 || label.size() > 1024) return 0;  // the plain matcher is quadratic
  url::Glob glob{std::string(pattern)};
  CHECK(glob.matches(label) == oracle::glob(pattern, label));
  return 0;
}
