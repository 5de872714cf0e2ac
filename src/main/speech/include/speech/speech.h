#pragma once
// The speech commands: spoken output through the desktop's speech dispatcher (spd-say).
// Immediate commands: each reads its arguments and answers inside the call, on the main thread.

#include <framework/command.h>

namespace shell {

void tts_available(fw::CommandCall& call);
void tts_speak(fw::CommandCall& call);
void tts_stop(fw::CommandCall& call);

}  // namespace shell
