/*
 * Formats a version as text: 1.2.3 with pre "rc.1" and build "7" becomes "1.2.3-rc.1+7".
 */
#include <framework/context.h>

namespace fw {

std::string SemVer::to_string() const {
  std::string t = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) t += "-" + pre;
  if (!build.empty()) t += "+" + build;
  return t;
}

}  // namespace fw
