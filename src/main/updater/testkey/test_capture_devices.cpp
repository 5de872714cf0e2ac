// The end-to-end test build's fake camera and microphone (see media_policy.h).
#include "media_policy.h"

namespace shell::detail {

bool mock_capture_devices() { return true; }

}  // namespace shell::detail
