// The host parser, the opaque-host parser and domain to ASCII (through ICU's UTS #46).

#include <unicode/uidna.h>

#include <cstdint>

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

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool has_forbidden_domain_code_point(std::string_view s) {
  for (char c : s)
    if (is_forbidden_domain_code_point(c)) return true;
  return false;
}

// ICU's UTS #46 instance with the URL Standard's flags: non-transitional, CheckBidi and
// CheckJoiners on, CheckHyphens off; UseSTD3ASCIIRules only when strict. The instances are
// immutable, so every thread shares them.
const UIDNA* uts46(bool be_strict) {
  auto open = [](uint32_t options) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(options, &status);
    return U_SUCCESS(status) ? idna : nullptr;
  };
  constexpr uint32_t url_options = UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ;
  static const UIDNA* const lenient = open(url_options);
  static const UIDNA* const strict = open(url_options | UIDNA_USE_STD3_RULES);
  return be_strict ? strict : lenient;
}

// The errors that ICU reports but the URL Standard's flags turn off: the hyphen rules always
// (CheckHyphens false), the DNS lengths and empty labels unless strict (VerifyDnsLength).
uint32_t ignored_errors(bool be_strict) {
  uint32_t ignored = UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN;
  if (!be_strict) ignored |= UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
  return ignored;
}

// UTS #46 ToASCII of a whole domain. ICU takes the input with its length, so a NUL is just
// another code point.
std::optional<std::string> uts46_to_ascii(std::string_view domain, bool be_strict) {
  const UIDNA* idna = uts46(be_strict);
  if (!idna || domain.size() > INT32_MAX / 4) return std::nullopt;
  std::string out(domain.size() * 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                            static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<size_t>(length));
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~ignored_errors(be_strict)) != 0) return std::nullopt;
    out.resize(static_cast<size_t>(length));
    return out;
  }
  return std::nullopt;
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
  std::optional<std::string> result;
  if (!be_strict && is_ascii(domain)) {
    // An ASCII domain is only lower-cased: its xn-- labels are taken as they stand, valid
    // Punycode or not, as the URL test data expects.
    result.emplace(domain);
    for (char& c : *result) c = to_ascii_lower(c);
  } else {
    result = uts46_to_ascii(domain, be_strict);
  }
  // Every forbidden domain code point of the input is still in the result (UTS #46 leaves
  // ASCII as it is, but for "<" and ">" that U+0338 composes into U+226E and U+226F), and so
  // is every one that the mapping brings in.
  if (!result || result->empty() || has_forbidden_domain_code_point(*result)) return std::nullopt;
  return result;
}

}  // namespace url
