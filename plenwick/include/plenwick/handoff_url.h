#pragma once
// The hand-off address that lets the panel's web session take over a one-time ticket, and
// its two address helpers. None of them can fail.

#include <string>
#include <string_view>

namespace plenwick {

// Every byte but A-Z a-z 0-9 - . _ ~ becomes %XX (upper-case hex).
std::string percent_encode_strict(std::string_view text);

// API_BASE + "/api/sso/session?ticket=" + encoded ticket + "&next=" + encoded next.
std::string session_handoff_url(std::string_view ticket, std::string_view next);

// The path, query and fragment of an address, always starting with a single "/".
std::string url_path_part(std::string_view address);

}  // namespace plenwick
