#pragma once
// The parts of the speech commands that need no process: argument building and the cache.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::detail {

inline constexpr size_t MAX_SPEAK_CHARS = 400;

// How long the main thread waits for `which` and for the cancelling run. A run past it
// counts as failed and is killed, so a hung speech dispatcher cannot freeze the windows.
inline constexpr std::chrono::milliseconds SPEECH_WAIT_LIMIT{2000};

// The speed factor (1.0 normal) as spd-say's rate -100..100, computed in single precision.
int speaking_rate(float factor);
// A JSON number as the single-precision factor: out-of-range values become infinities.
float rate_factor(double value);

// The language part of a tag: everything before the first "-" or "_".
std::string_view language_part(std::string_view tag);

// The first max code points of valid UTF-8 text.
std::string_view cut_code_points(std::string_view text, size_t max);

// True when nothing but White_Space remains after trimming.
bool is_blank(std::string_view text);

// The full argument vector of the speaking run, program name first.
std::vector<std::string> speaking_arguments(std::string_view cut_text, const std::optional<std::string>& lang,
                                            float factor);

// The process-wide cache of tts_available: probed once, never refreshed.
struct SpeechAvailability {
  bool probed = false;
  bool available = false;
};
bool answer_available(SpeechAvailability& cache, const std::function<bool()>& probe);

}  // namespace shell::detail
