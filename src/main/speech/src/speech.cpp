/*
 * Answers the page's speech commands by running spd-say as a child process. Speaking and stopping
 * look the program up on each call, while tts_available keeps its first answer, so the two can
 * disagree if spd-say is installed or removed later.
 */
#include <speech/speech.h>

#include <speech/detail/speaking.h>

#include "process.h"

namespace shell {
namespace {

// Touched only on the main thread, where every speech command runs.
detail::SpeechAvailability SPEECH_AVAILABLE;

// "spd-say" when `which` finds it, else nothing. Probed afresh on every call.
std::optional<std::string> find_speech_program() {
  auto code = detail::run_bounded({"which", "spd-say"}, detail::Output::Null, detail::SPEECH_WAIT_LIMIT);
  if (code && *code == 0) return std::string("spd-say");
  return std::nullopt;
}

void cancel_speech() {
  (void)detail::run_bounded({"spd-say", "-C"}, detail::Output::Inherit, detail::SPEECH_WAIT_LIMIT);
}

}  // namespace

void tts_available(fw::CommandCall& call) {
  call.reply.resolve(detail::answer_available(SPEECH_AVAILABLE, [] { return find_speech_program().has_value(); }));
}

void tts_speak(fw::CommandCall& call) {
  auto text = fw::read_string(call, "text");
  if (!text) return call.reply.reject(text.error().text);
  auto lang = fw::read_optional_string(call, "lang");
  if (!lang) return call.reply.reject(lang.error().text);
  auto rate = fw::read_optional_number(call, "rate");
  if (!rate) return call.reply.reject(rate.error().text);

  if (!find_speech_program()) return call.reply.reject("no tts backend");
  const std::string_view cut = detail::cut_code_points(*text, detail::MAX_SPEAK_CHARS);
  // Tested after the cut, so 400 spaces followed by a word count as blank. Blank text resolves
  // without cancelling, and speech already under way goes on.
  if (detail::is_blank(cut)) return call.reply.resolve(nullptr);
  // Waited for before the new run starts, so that a late cancel cannot silence the new text; its
  // failure is ignored.
  cancel_speech();
  // A missing rate gives 1.0, passed on as -r 0; 1.5 gives 50.
  const float factor = rate->has_value() ? detail::rate_factor(**rate) : 1.0f;
  auto started = detail::start_unwaited(detail::speaking_arguments(cut, *lang, factor), detail::Output::Null);
  if (!started) return call.reply.reject(started.error().text);
  call.reply.resolve(nullptr);
}

void tts_stop(fw::CommandCall& call) {
  if (find_speech_program()) cancel_speech();
  call.reply.resolve(nullptr);
}

}  // namespace shell
