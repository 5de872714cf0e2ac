// The speech rules against their steps written plainly: the speed factor in single
// precision, the rate (clamped, rounded half away from zero, saturated, -100..100), the cut
// at 400 code points, the blank test (Unicode White_Space), the language part and the
// argument vector.
//
// Input: a double (8 bytes), then one byte (bit 0: a lang is given), then the lang up to "\n",
// then the text.

#include <cfloat>
#include <cmath>
#include <cstring>

#include <speech/detail/speaking.h>

#include "oracle.h"

namespace {

int plain_rate(float r) {
  if (r < 0.1f) r = 0.1f;
  if (r > 2.0f) r = 2.0f;
  float x = std::round((r - 1.0f) * 100.0f);
  int n = std::isnan(x) ? 0 : x >= 2147483647.0f ? INT32_MAX : x <= -2147483648.0f ? INT32_MIN : int(x);
  return n < -100 ? -100 : n > 100 ? 100 : n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  double value;
  std::memcpy(&value, data, 8);
  const bool has_lang = data[8] & 1;
  std::string_view rest(reinterpret_cast<const char*>(data + 9), size - 9);
  size_t nl = rest.find('\n');
  std::string_view lang_text = rest.substr(0, nl);
  std::string_view text = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);

  const float factor = shell::detail::rate_factor(value);
  if (std::isnan(value)) CHECK(std::isnan(factor));
  else if (std::fabs(value) <= FLT_MAX) CHECK(factor == static_cast<float>(value));
  else if (std::fabs(value) >= 2.0 * FLT_MAX) CHECK(std::isinf(factor) && std::signbit(factor) == std::signbit(value));
  else CHECK(std::fabs(factor) == FLT_MAX || std::isinf(factor));
  const int rate = shell::detail::speaking_rate(factor);
  if (rate != plain_rate(factor)) oracle::fail("the rate and the plain rule disagree");
  // Also for any float, not just those a double gives.
  float f;
  std::memcpy(&f, data, 4);
  CHECK(shell::detail::speaking_rate(f) == plain_rate(f));

  CHECK(shell::detail::language_part(lang_text) == lang_text.substr(0, lang_text.find_first_of("-_")));

  // Texts reach the command as JSON strings, so they are well-formed UTF-8.
  if (!oracle::valid_utf8(text)) return 0;
  std::string_view cut = shell::detail::cut_code_points(text, shell::detail::MAX_SPEAK_CHARS);
  size_t end = 0, count = 0;
  while (end < text.size() && count < 400) oracle::utf8_at(text, end), ++count;
  if (cut != text.substr(0, end)) oracle::fail("the cut and the plain rule disagree");

  bool blank = true;
  for (size_t i = 0; i < cut.size();)
    if (!oracle::white_space(*oracle::utf8_at(cut, i))) blank = false;
  CHECK(shell::detail::is_blank(cut) == blank);

  std::optional<std::string> lang;
  if (has_lang) lang.emplace(lang_text);
  auto argv = shell::detail::speaking_arguments(cut, lang, factor);
  std::vector<std::string> want{"spd-say", "-r", std::to_string(rate)};
  if (lang) want.push_back("-l"), want.emplace_back(lang_text.substr(0, lang_text.find_first_of("-_")));
  want.push_back("--");
  want.emplace_back(cut);
  CHECK(argv == want);
  return 0;
}
