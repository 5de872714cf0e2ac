// The hand-off address helpers against their rules written plainly: strict percent-encoding,
// the hand-off address (which the URL parser reads back with the ticket and the next part
// intact), and the path part of an address.
//
// Input: the ticket, "\n", the address whose path part becomes next.

#include <plenwick/handoff_url.h>
#include <plenwick/net.h>
#include <url/url.h>

#include "oracle.h"

namespace {

std::string plain_encode(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    // The unsigned char keeps isalnum's argument in its valid range for bytes above 0x7F; the test
    // against 0x80 keeps out bytes that a locale may count as letters.
    if (std::isalnum(c) && c < 0x80) out += char(c);
    else if (c == '-' || c == '.' || c == '_' || c == '~') out += char(c);
    else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// Only for text that plain_encode could have written: it expects two hex digits after "%", and
// stoi throws on something like "%zz". The caller compares with plain_encode first.
std::string plain_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += char(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Needs well-formed UTF-8: the result of utf8_at is dereferenced unchecked, so the caller tests
// valid_utf8 first. Each code point is kept with its byte offset, since white space is found by
// code point but cut by byte.
std::string plain_path_part(std::string_view address) {
  size_t i = 0;
  std::vector<std::pair<size_t, char32_t>> cps;
  while (i < address.size()) {
    size_t at = i;
    cps.push_back({at, *oracle::utf8_at(address, i)});
  }
  size_t a = 0, b = cps.size();
  while (a < b && oracle::white_space(cps[a].second)) ++a;
  while (b > a && oracle::white_space(cps[b - 1].second)) --b;
  // An address of white space alone leaves a and b at cps.size(), so both offsets are
  // address.size(), the view is empty and the result is "/".
  std::string_view s = address.substr(a < cps.size() ? cps[a].first : address.size(),
                                      (b < cps.size() ? cps[b].first : address.size()) -
                                          (a < cps.size() ? cps[a].first : address.size()));
  if (size_t k = s.find("://"); k != std::string_view::npos) s.remove_prefix(k + 3);
  size_t k = s.find_first_of("/?#");
  if (k == std::string_view::npos) return "/";
  std::string r = s[k] == '/' ? std::string(s.substr(k)) : "/" + std::string(s.substr(k));
  while (r.size() > 1 && r.starts_with("//")) r.erase(0, 1);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nl = in.find('\n');
  std::string_view ticket = in.substr(0, nl);
  std::string_view address = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);

  const std::string enc = plenwick::percent_encode_strict(ticket);
  CHECK(enc == plain_encode(ticket));
  CHECK(plain_decode(enc) == ticket);

  const std::string next = plenwick::url_path_part(address);
  CHECK(next.starts_with("/") && !next.starts_with("//"));
  if (oracle::valid_utf8(address)) CHECK(next == plain_path_part(address));

  const std::string handoff = plenwick::session_handoff_url(ticket, next);
  // next is encoded whole, so "/a?b&c" travels as "%2Fa%3Fb%26c" and its "&" starts no parameter
  // of its own.
  CHECK(handoff == std::string(plenwick::API_BASE) + "/api/sso/session?ticket=" + plain_encode(ticket) +
                       "&next=" + plain_encode(next));
  auto u = url::parse(handoff);
  if (!u) oracle::fail("the hand-off address does not parse");
  CHECK(u->href() == handoff);
  CHECK(u->query() && *u->query() == "ticket=" + plain_encode(ticket) + "&next=" + plain_encode(next));
  return 0;
}
