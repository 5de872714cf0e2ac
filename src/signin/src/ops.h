#pragma once
// The sign-in package's operations as this layer calls them. Error texts are the bare
// failure texts ("busy", "no-vault", ...), never anything of a token or a record.

#include <filesystem>
#include <optional>
#include <string>

#include <base/result.h>

namespace signin::detail {

// Builds a store and reads the record without the lock: true for a valid record only.
bool shared_record_present();

// The task bodies on the blocking pool, each with the sign-in directory its command computed.
base::Result<bool> run_mint_task(const std::filesystem::path& dir, std::string access);
base::Result<bool> run_adopt_task(const std::filesystem::path& dir, std::string ticket);
base::Result<bool> run_forget_task(const std::filesystem::path& dir);

// The command-line sign-out: forget on a store of its own, on the calling thread.
base::Result<bool> run_forget_here_and_now();

// The start-time hand-off; it has logged its outcome.
std::optional<std::string> run_start_handoff(const std::string& start_url);

}  // namespace signin::detail
