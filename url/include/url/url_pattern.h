#pragma once
// A URL pattern (https://urlpattern.spec.whatwg.org/) compiled from a constructor string,
// for the capability's remote origins.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <url/url.h>

namespace url {

class UrlPattern {
 public:
  // Parses a constructor string. With widen_for_origin, an absent or empty search and hash
  // become "*" and an absent, empty or "/" pathname becomes "*".
  static std::optional<UrlPattern> create(std::string_view constructor_string, bool widen_for_origin);
  bool matches(const Url& url) const;
  bool matches(std::string_view url_text) const;  // parses first; a failure does not match

  UrlPattern(const UrlPattern&);
  UrlPattern& operator=(const UrlPattern&);
  UrlPattern(UrlPattern&&) noexcept;
  UrlPattern& operator=(UrlPattern&&) noexcept;
  ~UrlPattern();

 private:
  UrlPattern();
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace url
