// Stands in for the sign-in package's operations until they land: a plain read of the record,
// and every operation failing as busy.
#include "ops.h"

#include <plenwick/keyring.h>

#include "log.h"

namespace signin::detail {

bool shared_record_present() {
  auto loaded = plenwick::load_shared_record(plenwick::record_entry_id());
  return loaded.ok() && loaded.value().has_value();
}

base::Result<bool> run_mint_task(const std::filesystem::path&, std::string) { return base::Error("busy"); }
base::Result<bool> run_adopt_task(const std::filesystem::path&, std::string) { return base::Error("busy"); }
base::Result<bool> run_forget_task(const std::filesystem::path&) { return base::Error("busy"); }
base::Result<bool> run_forget_here_and_now() { return base::Error("busy"); }

std::optional<std::string> run_start_handoff(const std::string&) {
  log_line("start: own sign-in (busy)");
  return std::nullopt;
}

}  // namespace signin::detail
