// A test driver of the sign-in package: runs one operation on this thread against the real
// keyring and service, as another application of the family would.
//
//   plenwick-driver mint ACCESS | adopt TICKET | forget | state
//
// Prints the result ("true"/"false", or "signed in"/"signed out" for state) on standard
// output and exits 0, or prints the failure text on standard error and exits 2.

#include <cstdio>
#include <cstring>
#include <string>

#include <plenwick/keyring.h>
#include <plenwick/operations.h>

namespace {

constexpr int OK = 0;
constexpr int FAILED = 2;

int usage() {
  std::fputs("usage: plenwick-driver mint ACCESS | adopt TICKET | forget | state\n", stderr);
  return FAILED;
}

int report(const base::Result<bool, plenwick::SigninError>& result) {
  if (!result.ok()) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(result.error().text().size()),
                 result.error().text().data());
    return FAILED;
  }
  std::puts(result.value() ? "true" : "false");
  return OK;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string op = argv[1];
  const bool with_text = op == "mint" || op == "adopt";
  if (argc != (with_text ? 3 : 2)) return usage();

  plenwick::SigninStore store = plenwick::make_signin_store(plenwick::signin_dir());
  if (op == "mint") return report(plenwick::mint(store, argv[2]));
  if (op == "adopt") return report(plenwick::adopt(store, argv[2]));
  if (op == "forget") return report(plenwick::forget(store));
  if (op == "state") {
    auto loaded = plenwick::load_shared_record(store.entry);
    if (!loaded.ok()) return report(plenwick::SigninError::no_vault());
    std::puts(loaded.value() ? "signed in" : "signed out");
    return OK;
  }
  return usage();
}
