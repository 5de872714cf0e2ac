// URL patterns as the access table compiles them (widened for origins), against a plain
// reading: each component of a pattern made of fixed text and "*" matches the URL's
// component as a glob, with "*." at the start of a host standing for a non-empty label.
//
// Input: a pattern and a URL, both built from the bytes by FuzzedDataProvider; then the
// rest of the input as a free pattern text, which must never crash create or match.

#include <fuzzer/FuzzedDataProvider.h>

#include <url/url.h>
#include <url/url_pattern.h>

#include "oracle.h"

namespace {

// Texts from small alphabets whose canonical form is themselves in every component (no
// digits in hosts, so nothing reads as an IPv4 address; no "x" or "n", so no "xn--" label).
std::string piece(FuzzedDataProvider& p, std::string_view alphabet, size_t max) {
  std::string s;
  size_t n = p.ConsumeIntegralInRange<size_t>(0, max);
  for (size_t i = 0; i < n; ++i) s += alphabet[p.ConsumeIntegralInRange<size_t>(0, alphabet.size() - 1)];
  return s;
}

constexpr std::string_view SCHEMES[] = {"https", "http", "wss", "foo", "*", "http*", "*s", "h*p*s"};
constexpr std::string_view URL_SCHEMES[] = {"https", "http", "wss", "foo", "hts", "file"};

struct Parts {
  std::string scheme, host, path, search, hash;
  std::optional<std::string> port;
  bool has_path = false, has_search = false, has_hash = false;
};

std::string text_of(const Parts& p) {
  std::string t = p.scheme + "://" + p.host;
  if (p.port) t += ":" + *p.port;
  if (p.has_path) t += p.path;
  if (p.has_search) t += "?" + p.search;
  if (p.has_hash) t += "#" + p.hash;
  return t;
}

bool is_special(std::string_view s) {
  return s == "ftp" || s == "file" || s == "http" || s == "https" || s == "ws" || s == "wss";
}

std::optional<int> default_port(std::string_view s) {
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return std::nullopt;
}

// The plain reading. nullopt: the pattern is not one that compiles.
std::optional<bool> expected(const Parts& p, const url::Url& u) {
  // "?" right after "*" is a modifier, which these patterns do not support.
  std::string text = text_of(p);
  for (size_t i = 1; i < text.size(); ++i)
    if (text[i] == '?' && text[i - 1] == '*') return std::nullopt;
  if (!oracle::glob(p.scheme, u.scheme())) return false;
  // A host given without a port admits the scheme's default port alone; a default port
  // written out is the same.
  std::string port = p.port ? *p.port : "";
  if (auto d = default_port(p.scheme); d && port == std::to_string(*d)) port = "";
  const std::string url_port = u.port() ? std::to_string(*u.port()) : "";
  if (!oracle::glob(port, url_port)) return false;
  const std::string host = u.host() ? *u.host() : "";
  if (!oracle::glob(p.host, host, p.host.starts_with("*.") ? 1 : 0)) return false;
  std::string path = p.has_path ? p.path : "";
  if (path.empty() || path == "/") path = "*";
  std::string search = p.has_search && !p.search.empty() ? p.search : "*";
  std::string hash = p.has_hash && !p.hash.empty() ? p.hash : "*";
  return oracle::glob(path, u.pathname()) && oracle::glob(search, u.query().value_or("")) &&
         oracle::glob(hash, u.fragment().value_or(""));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider p(data, size);
  Parts pat;
  pat.scheme = p.PickValueInArray(SCHEMES);
  pat.host = piece(p, "abc.-*", 12);
  if (pat.host.empty()) pat.host = "a";
  if (p.ConsumeBool()) pat.port = p.ConsumeBool() ? std::string("*") : std::to_string(p.ConsumeIntegralInRange(1, 9000));
  pat.has_path = p.ConsumeBool();
  if (pat.has_path) pat.path = "/" + piece(p, "ab/*", 8);
  pat.has_search = p.ConsumeBool();
  if (pat.has_search) pat.search = piece(p, "ab*", 4);
  pat.has_hash = p.ConsumeBool();
  if (pat.has_hash) pat.hash = piece(p, "ab*", 4);

  // An address on a host from the same alphabet, now and then with a port or a path.
  std::string address = std::string(p.PickValueInArray(URL_SCHEMES)) + "://" + piece(p, "abc.-", 12);
  if (p.ConsumeBool()) address += ":" + std::to_string(p.PickValueInArray({80, 443, 21, 8080, 1, 9000}));
  address += "/" + piece(p, "ab/", 6);
  if (p.ConsumeBool()) address += "?" + piece(p, "ab", 3);
  if (p.ConsumeBool()) address += "#" + piece(p, "ab", 3);

  const std::string text = text_of(pat);
  auto compiled = url::UrlPattern::create(text, true);
  auto u = url::parse(address);
  if (u) {
    auto want = expected(pat, *u);
    if (!want) {
      CHECK(!compiled);
    } else {
      if (!compiled) oracle::fail("a pattern of fixed text and wildcards did not compile");
      if (compiled->matches(*u) != *want) oracle::fail("the pattern and the plain reading disagree");
      CHECK(compiled->matches(address) == *want);
    }
  }

  // Anything at all: create and match answer without fault.
  std::string rest = p.ConsumeRemainingBytesAsString();
  size_t nl = rest.find('\n');
  std::string free_text = rest.substr(0, nl);
  std::string free_address = nl == std::string::npos ? address : rest.substr(nl + 1);
  for (bool widen : {false, true})
    if (auto q = url::UrlPattern::create(free_text, widen)) {
      (void)q->matches(free_address);
      if (u) (void)q->matches(*u);
    }
  return 0;
}
