#include <speech/detail/speaking.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include <base/text.h>

namespace shell::detail {

float rate_factor(double value) {
  // Converting an out-of-range double to float is undefined; spell out the infinity.
  if (value > static_cast<double>(FLT_MAX)) return std::numeric_limits<float>::infinity();
  if (value < -static_cast<double>(FLT_MAX)) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

int speaking_rate(float factor) {
  float r = factor;
  if (r < 0.1f) r = 0.1f;
  if (r > 2.0f) r = 2.0f;
  const float x = std::round((r - 1.0f) * 100.0f);  // halves away from zero
  int32_t n;
  if (std::isnan(x)) n = 0;
  else if (x >= 2147483647.0f) n = std::numeric_limits<int32_t>::max();
  else if (x <= -2147483648.0f) n = std::numeric_limits<int32_t>::min();
  else n = static_cast<int32_t>(x);
  if (n < -100) n = -100;
  if (n > 100) n = 100;
  return n;
}

std::string_view language_part(std::string_view tag) {
  const size_t sep = tag.find_first_of("-_");
  return sep == std::string_view::npos ? tag : tag.substr(0, sep);
}

std::string_view cut_code_points(std::string_view text, size_t max) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Every byte that is not a continuation byte starts a code point.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == max) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

bool is_blank(std::string_view text) { return base::trim_white_space(text).empty(); }

std::vector<std::string> speaking_arguments(std::string_view cut_text, const std::optional<std::string>& lang,
                                            float factor) {
  std::vector<std::string> argv{"spd-say", "-r", std::to_string(speaking_rate(factor))};
  if (lang) {
    argv.emplace_back("-l");
    argv.emplace_back(language_part(*lang));
  }
  // The end-of-options marker: a text that starts with "-" is spoken, never parsed.
  argv.emplace_back("--");
  argv.emplace_back(cut_text);
  return argv;
}

bool answer_available(SpeechAvailability& cache, const std::function<bool()>& probe) {
  if (!cache.probed) {
    cache.available = probe();
    cache.probed = true;
  }
  return cache.available;
}

}  // namespace shell::detail
