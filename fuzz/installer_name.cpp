// sanitize_installer_name against its steps written plainly.
//
// Input: the file name the page proposes.

#include <updater/detail/installer.h>

#include "oracle.h"

namespace {

base::Result<std::string> plain(std::string_view name) {
  size_t sep = name.find_last_of("/\\");
  std::string_view last = sep == std::string_view::npos ? name : name.substr(sep + 1);
  std::string kept;
  for (char c : last)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')
      kept += c;
  // Dots go from both ends: "..a.exe." becomes "a.exe". With no other character left, a is npos
  // and the name becomes empty.
  size_t a = kept.find_first_not_of('.');
  kept = a == std::string::npos ? "" : kept.substr(a, kept.find_last_not_of('.') - a + 1);
  // The length counts only kept characters, and this test comes before the suffix test because the
  // error texts are compared too.
  if (kept.empty() || kept.size() > 128) return base::Error("bad installer name");
  std::string lower;
  for (char c : kept) lower += (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
  // ".exe" alone has lost its dot by now and is refused; "Setup.EXE" matches through lower and is
  // returned in its own case.
  for (std::string_view suffix : {".exe", ".msi", ".appimage", ".deb"})
    if (lower.ends_with(suffix)) return kept;
  return base::Error("unsupported installer kind");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view name(reinterpret_cast<const char*>(data), size);
  auto got = shell::sanitize_installer_name(name);
  auto want = plain(name);
  CHECK(bool(got) == bool(want));
  if (got) CHECK(*got == *want);
  else CHECK(got.error().text == want.error().text);
  return 0;
}
