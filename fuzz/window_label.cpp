// sanitize_window_label against its rule written plainly: ASCII letters, digits, "_" and "-"
// kept in order, at most 48 of them; "velto-game" when none, or when there is no label.
//
// Input: one byte (0: no label), then the label.

#include "commands.h"
#include "oracle.h"

// open_window.cpp also holds the command body, which answers through the dispatcher; the
// dispatcher itself is not part of this target.
void shell::answer(fw::CommandCall& call, const base::Result<fw::Json>&) { call.reply.reject("not here"); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::optional<std::string> label;
  if (data[0] != 0) label.emplace(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string want;
  for (char c : label.value_or(""))
    if (want.size() < 48 &&
        ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      want += c;
  if (want.empty()) want = "velto-game";
  if (shell::sanitize_window_label(label) != want) oracle::fail("the label and the plain rule disagree");
  return 0;
}
