#pragma once
// Running the speech programs directly (never through a shell), found on PATH.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <base/result.h>

namespace shell::detail {

enum class Output { Inherit, Null };

// Starts argv and waits at most limit. Yields the exit code of a normal end; nothing when
// the program could not start, ended by a signal, or outran the limit (it is then killed).
std::optional<int> run_bounded(const std::vector<std::string>& argv, Output output,
                               std::chrono::milliseconds limit);

// Starts argv without waiting; a background thread reaps it when it ends. The error is the
// system's text of a failed start.
base::Result<void> start_unwaited(const std::vector<std::string>& argv, Output output);

}  // namespace shell::detail
