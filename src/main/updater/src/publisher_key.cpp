/*
 * Supplies the update key that a macro fixes at compile time.
 */
#include <updater/detail/installer.h>

#ifndef VELTO_UPDATE_PUBLIC_KEY
#define VELTO_UPDATE_PUBLIC_KEY ""
#endif

namespace shell::detail {

std::string_view compiled_update_key() { return VELTO_UPDATE_PUBLIC_KEY; }

}  // namespace shell::detail
