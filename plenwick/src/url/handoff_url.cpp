#include <plenwick/handoff_url.h>

#include <base/text.h>
#include <plenwick/net.h>

namespace plenwick {

std::string percent_encode_strict(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0x0F];
    }
  }
  return out;
}

std::string session_handoff_url(std::string_view ticket, std::string_view next) {
  std::string url(API_BASE);
  url += "/api/sso/session?ticket=";
  url += percent_encode_strict(ticket);
  url += "&next=";
  url += percent_encode_strict(next);
  return url;
}

std::string url_path_part(std::string_view address) {
  std::string_view s = base::trim_white_space(address);
  if (auto scheme_end = s.find("://"); scheme_end != std::string_view::npos)
    s.remove_prefix(scheme_end + 3);
  const auto start = s.find_first_of("/?#");
  if (start == std::string_view::npos) return "/";
  std::string result = s[start] == '/' ? std::string() : std::string("/");
  result += s.substr(start);
  size_t drop = 0;
  while (result.size() - drop > 1 && result.compare(drop, 2, "//") == 0) ++drop;
  result.erase(0, drop);
  return result;
}

}  // namespace plenwick
