// The shared sign-in's page commands, as the dispatcher names them.

#include <signin/commands.h>

#include "commands.h"

namespace shell {

void velto_signin_state(fw::CommandCall& call) { signin::velto_signin_state(call); }
void velto_signin_mint(fw::CommandCall& call) { signin::velto_signin_mint(call); }
void velto_signin_share(fw::CommandCall& call) { signin::velto_signin_share(call); }
void velto_signin_forget(fw::CommandCall& call) { signin::velto_signin_forget(call); }
void velto_signin_forget_here(fw::CommandCall& call) { signin::velto_signin_forget_here(call); }

}  // namespace shell
