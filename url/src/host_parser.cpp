// The host parser, the opaque-host parser and domain to ASCII (through libidn2).

#include <idn2.h>

#include <cstdlib>

#include <url/url.h>

#include "detail/internal.h"

namespace url {
namespace detail {
namespace {

// https://url.spec.whatwg.org/#forbidden-host-code-point
bool is_forbidden_host_code_point(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// https://url.spec.whatwg.org/#forbidden-domain-code-point
bool is_forbidden_domain_code_point(char c) {
  auto u = static_cast<unsigned char>(c);
  return is_forbidden_host_code_point(c) || u <= 0x1F || c == '%' || u == 0x7F;
}

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && to_ascii_lower(label[0]) == 'x' && to_ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Length of a label separator at s[i]: "." or one of the three dots that UTS #46 maps to it
// (U+3002, U+FF0E, U+FF61); 0 for none.
size_t separator_length(std::string_view s, size_t i) {
  if (s[i] == '.') return 1;
  std::string_view rest = s.substr(i);
  for (std::string_view dot : {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"})
    if (rest.substr(0, 3) == dot) return 3;
  return 0;
}

// One label through UTS #46 ToASCII. Labels go to libidn2 one at a time so that a plain
// ASCII label never meets its IDNA2008 hyphen rules, which the URL Standard turns off.
std::optional<std::string> label_to_ascii(std::string_view label, bool be_strict) {
  if (label.empty() || (is_ascii(label) && !starts_with_xn(label))) {
    std::string out(label);
    for (char& c : out) c = to_ascii_lower(c);
    return out;
  }
  std::string input(label);
  int flags = IDN2_NONTRANSITIONAL;
  if (be_strict) flags |= IDN2_USE_STD3_ASCII_RULES;
  uint8_t* output = nullptr;
  int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(input.c_str()), &output, flags);
  if (rc != IDN2_OK) {
    // A label may be fine but for being longer than DNS allows; the length check is off
    // unless strict.
    return std::nullopt;
  }
  std::string out(reinterpret_cast<char*>(output));
  idn2_free(output);
  for (char& c : out) c = to_ascii_lower(c);
  return out;
}

}  // namespace

// https://url.spec.whatwg.org/#concept-opaque-host-parser
std::optional<std::string> parse_opaque_host(std::string_view input) {
  // 1. No forbidden host code point.
  for (char c : input)
    if (is_forbidden_host_code_point(c)) return std::nullopt;
  // 3. Percent-encode with the C0 control set.
  std::string out;
  percent_encode_append(out, input, EncodeSet::C0Control);
  return out;
}

// https://url.spec.whatwg.org/#concept-host-parser
std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  // 1. An IPv6 address in brackets.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  // 2. Hosts of non-special URLs are opaque.
  if (is_opaque) return parse_opaque_host(input);
  // 4. UTF-8 decode without BOM of the percent-decoded input.
  std::string domain = percent_decode(input);
  if (!is_well_formed_utf8(domain)) domain = to_well_formed_utf8(domain);
  // 5.-6. Domain to ASCII.
  auto ascii_domain = url::domain_to_ascii(domain, false);
  if (!ascii_domain) return std::nullopt;
  // 7. A domain that ends in a number is an IPv4 address.
  if (ends_in_a_number(*ascii_domain)) {
    auto address = parse_ipv4(*ascii_domain);
    if (!address) return std::nullopt;
    return serialize_ipv4(*address);
  }
  return ascii_domain;
}

}  // namespace detail

// https://url.spec.whatwg.org/#concept-domain-to-ascii
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  using namespace detail;
  std::string result;
  // 1. An ASCII domain is only lower-cased: A-labels in it are taken as they stand.
  if (!be_strict && is_ascii(domain)) {
    result.assign(domain);
    for (char& c : result) c = to_ascii_lower(c);
  } else {
    // 2.-3. UTS #46 ToASCII: non-transitional, CheckHyphens off, CheckBidi and CheckJoiners on.
    size_t start = 0;
    for (size_t i = 0; i <= domain.size();) {
      size_t sep = i < domain.size() ? separator_length(domain, i) : 1;
      if (sep == 0) {
        ++i;
        continue;
      }
      auto label = label_to_ascii(domain.substr(start, i - start), be_strict);
      if (!label) return std::nullopt;
      result += *label;
      if (i < domain.size()) result += '.';
      i += sep;
      start = i;
    }
  }
  // 4. The empty result is a failure.
  if (result.empty()) return std::nullopt;
  // 5. So is a forbidden domain code point.
  for (char c : result)
    if (is_forbidden_domain_code_point(c)) return std::nullopt;
  return result;
}

}  // namespace url
