#pragma once
// The process's whole argument list, the program path first.

#include <string>
#include <vector>

namespace shell {

// Each argument's bytes as given; callers check UTF-8 where text matters.
std::vector<std::string> process_arguments();

}  // namespace shell
