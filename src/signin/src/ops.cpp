// This layer's calls into the sign-in package's operations.
#include "ops.h"

#include <plenwick/keyring.h>
#include <plenwick/operations.h>

namespace signin::detail {

// A failed load and an absent record both give false, so a caller cannot tell an unreadable record
// from a signed-out state.
bool shared_record_present() {
  const plenwick::SigninStore store = plenwick::make_signin_store(plenwick::signin_dir());
  auto loaded = plenwick::load_shared_record(store.entry);
  return loaded.ok() && loaded.value().has_value();
}

base::Result<bool> run_mint_task(const std::filesystem::path& dir, std::string access) {
  // The string is taken by value and moved on, so the caller's moved argument is not copied here.
  return plenwick::mint_task(dir, std::move(access));
}

base::Result<bool> run_adopt_task(const std::filesystem::path& dir, std::string ticket) {
  return plenwick::adopt_task(dir, std::move(ticket));
}

base::Result<bool> run_forget_task(const std::filesystem::path& dir) {
  return plenwick::forget_task(dir);
}

base::Result<bool> run_forget_here_and_now() {
  plenwick::SigninStore store = plenwick::make_signin_store(plenwick::signin_dir());
  auto result = plenwick::forget(store);
  // The package's error type differs from base::Error, so its text is copied over; the
  // command-line sign-out prints it in parentheses.
  if (!result.ok()) return base::Error(std::string(result.error().text()));
  return result.value();
}

std::optional<std::string> run_start_handoff(const std::string& start_url) {
  return plenwick::start_signin_handoff(start_url);
}

}  // namespace signin::detail
