// Domain to ASCII, strict and not, and the host step of the URL parser that uses it: a
// domain that holds a forbidden domain code point anywhere fails, and no result holds one.
//
// Input: the domain, as UTF-8 text or any bytes.

#include <url/url.h>

#include "oracle.h"

namespace {

bool forbidden_domain(unsigned char c) {
  return c <= 0x20 || c == '#' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '@' ||
         c == '[' || c == '\\' || c == ']' || c == '^' || c == '|' || c == '%' || c == 0x7F;
}

// Mapping cannot take a forbidden code point away, with one exception: "<" and ">" compose
// with a later U+0338 (once ignored code points between them are gone) into U+226E and U+226F
// under normalisation form C, which are valid.
bool holds_forbidden(std::string_view s) {
  const bool overlay = s.find("\xCC\xB8") != std::string_view::npos;
  for (unsigned char c : s)
    if (forbidden_domain(c) && !(overlay && (c == '<' || c == '>'))) return true;
  return false;
}

void check_result(std::string_view domain, const std::optional<std::string>& r, bool strict) {
  if (holds_forbidden(domain)) {
    if (r) oracle::fail("a domain with a forbidden code point gave a host");
    return;
  }
  if (!r) return;
  CHECK(!r->empty() || domain.empty());
  for (unsigned char c : *r) {
    CHECK(c < 0x80);
    CHECK(!forbidden_domain(c));
    CHECK(!(c >= 'A' && c <= 'Z'));
    // Strict: letters, digits and hyphens in labels (STD3 rules).
    if (strict) CHECK((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.');
  }
  if (strict) {
    // DNS lengths: labels of 1 to 63 bytes, the root label excepted, at most 253 bytes.
    std::string_view s = *r;
    if (s.ends_with('.')) s.remove_suffix(1);
    CHECK(!s.empty() && s.size() <= 253);
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); ++i)
      if (i == s.size() || s[i] == '.') {
        CHECK(i - start >= 1 && i - start <= 63);
        start = i + 1;
      }
  }
  // Already ASCII: the same again.
  auto again = url::domain_to_ascii(*r, strict);
  CHECK(again && *again == *r);
}

}  // namespace

// Hosts that UTS #46 (the URL Standard's domain to ASCII) reads and IDNA2008 refuses; the
// web engine reads them so. Checked once per run, before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const std::pair<std::string_view, std::string_view> known[] = {
      {"-\u00e4", "xn----0fa"},
      {"\u2665.net", "xn--g6h.net"},
      {"\u2603", "xn--n3h"},
      {"www.lookout\u2027net", "www.xn--lookoutnet-406e"},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\u00e4",
       "xn--aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa-99e"},
  };
  for (auto [domain, ascii] : known) {
    auto r = url::domain_to_ascii(domain, false);
    if (!r || *r != ascii) {
      std::fprintf(stderr, "domain_to_ascii(\"%.*s\") should be %.*s\n", int(domain.size()), domain.data(),
                   int(ascii.size()), ascii.data());
      oracle::fail("a host that UTS #46 reads was read otherwise");
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view domain(reinterpret_cast<const char*>(data), size);
  check_result(domain, url::domain_to_ascii(domain, false), false);
  check_result(domain, url::domain_to_ascii(domain, true), true);

  // Through the parser, where percent-decoding comes first: every forbidden byte of the
  // decoded host makes the parse fail.
  std::string text = "https://";
  text.append(domain);
  text += "/x";
  if (domain.find_first_of("/?#\\@:[") != std::string_view::npos) return 0;  // not all host
  auto u = url::parse(text);
  if (!u) return 0;
  // The parser first removes tabs and line breaks, then percent-decodes the host.
  std::string plain, decoded;
  for (char c : domain)
    if (c != '\t' && c != '\n' && c != '\r') plain += c;
  auto hex = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  for (size_t i = 0; i < plain.size(); ++i) {
    if (plain[i] == '%' && i + 2 < plain.size() && hex(plain[i + 1]) >= 0 && hex(plain[i + 2]) >= 0) {
      decoded += char(hex(plain[i + 1]) * 16 + hex(plain[i + 2]));
      i += 2;
    } else {
      decoded += plain[i];
    }
  }
  if (holds_forbidden(decoded)) oracle::fail("a host holding a forbidden code point after decoding parsed");
  CHECK(u->host());
  for (unsigned char c : *u->host()) CHECK(!forbidden_domain(c));
  return 0;
}
