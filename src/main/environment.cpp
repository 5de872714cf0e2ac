/*
 * Copies one environment variable as checked text; a variable set to nothing gives an empty
 * string, not nullopt.
 */
#include "environment.h"

#include <cstdlib>

#include <base/text.h>

namespace shell {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  std::string text(value);
  if (!base::is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace shell
