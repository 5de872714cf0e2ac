// The publisher key of the end-to-end test build only. Its private half is derived in
// tests/e2e/test_update.py; no production build links this file.
#include <updater/detail/installer.h>

namespace shell::detail {

std::string_view compiled_update_key() { return "Z9G9SIE+/HvGVvreYRGyyDjl0z726/ZQPexFIwx/DjM="; }

}  // namespace shell::detail
