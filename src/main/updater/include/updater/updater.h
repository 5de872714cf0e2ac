#pragma once
// The updater commands: the page hands over an installer in base64 pieces and starts it.
// Immediate commands, on the main thread.

#include <memory>

#include <framework/command.h>

namespace shell {

struct UpdateSlot;
// The empty slot that setup registers as managed state.
std::shared_ptr<UpdateSlot> make_update_slot();
// Registers the empty slot with the application's managed state.
void manage_update_slot(fw::App& app);

void velto_update_begin(fw::CommandCall& call);
void velto_update_chunk(fw::CommandCall& call);
void velto_update_install(fw::CommandCall& call);

}  // namespace shell
