#include "media_policy.h"

namespace shell::detail {

// The shell never fakes a camera; the end-to-end test build links its own definition.
bool mock_capture_devices() { return false; }

}  // namespace shell::detail
