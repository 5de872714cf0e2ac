#pragma once
// The shared sign-in's page commands. velto_signin_state is immediate (main thread, inside
// the dispatch); the other four are task bodies that run on a worker of the task runtime and
// hand their keyring, lock and network work to its blocking pool, answering from there.

#include <functional>
#include <string_view>

#include <base/result.h>
#include <framework/command.h>
#include <framework/tasks.h>

namespace signin {

inline constexpr std::string_view NOT_MAIN_PANEL = "no";
inline constexpr std::string_view WORKER_FAILED = "worker";
inline constexpr std::string_view FORGET_HERE_LINE = "forget: this app clears its cookies now";

void velto_signin_state(fw::CommandCall& call);
void velto_signin_mint(fw::CommandCall& call);
void velto_signin_share(fw::CommandCall& call);
void velto_signin_forget(fw::CommandCall& call);
void velto_signin_forget_here(fw::CommandCall& call);

// Signs out everywhere on the blocking pool, then calls done on a worker: false at once
// (without a job) when the shared sign-in is off; "worker" when the job did not complete.
void forget_on_worker(fw::TaskRuntime& runtime, std::function<void(base::Result<bool>)> done);

}  // namespace signin
