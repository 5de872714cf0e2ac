// The URL parser, alone and against a base. A URL that parses re-parses from its own
// serialisation to the same serialisation, every getter and the origin answer, and no host
// holds a code point that the host rules forbid.
//
// Input: the address, optionally followed by "\n" and a base address.

#include <fuzzer/FuzzedDataProvider.h>

#include <url/url.h>

#include "oracle.h"

namespace {

bool forbidden_host(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' ||
         c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}
bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

void check(const url::Url& u) {
  const std::string href = u.href();
  CHECK(oracle::valid_utf8(href));
  // The serialiser writes only printable ASCII (an opaque path may keep its spaces).
  for (unsigned char c : href) CHECK(c >= 0x20 && c < 0x7F);
  CHECK(href.starts_with(u.protocol()));
  (void)u.username(), (void)u.password(), (void)u.host_and_port(), (void)u.hostname(), (void)u.port_text();
  (void)u.pathname(), (void)u.search(), (void)u.hash();
  const std::string origin = u.origin();
  CHECK(!origin.empty());
  // A blob: URL takes its origin from the URL inside it, which same_origin does not look at.
  if (u.scheme() != "blob") CHECK(u.same_origin(u) == (origin != "null"));

  if (u.host() && !u.host()->empty() && (*u.host())[0] != '[') {
    const std::string& h = *u.host();
    const bool ipv4 = u.is_special() && h.find_first_not_of("0123456789.") == std::string::npos;
    for (unsigned char c : h) {
      if (u.is_special() && !ipv4) CHECK(!forbidden_domain(c) && !(c >= 'A' && c <= 'Z'));
      else CHECK(!forbidden_host(c) || c == '%');
    }
  }

  auto again = url::parse(href);
  if (!again) oracle::fail("a serialised URL does not parse");
  CHECK(again->href() == href);
  CHECK(again->origin() == origin);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view input = in, base_text;
  if (size_t nl = in.find('\n'); nl != std::string_view::npos) {
    input = in.substr(0, nl);
    base_text = in.substr(nl + 1);
  }
  if (auto u = url::parse(input)) check(*u);
  if (base_text.empty()) return 0;
  auto base = url::parse(base_text);
  if (!base) return 0;
  check(*base);
  if (auto u = url::parse(input, &*base)) {
    check(*u);
    // Against its own serialisation as the base, the result is itself.
    if (auto v = url::parse(u->href(), &*base)) CHECK(v->href() == u->href());
  }
  return 0;
}
