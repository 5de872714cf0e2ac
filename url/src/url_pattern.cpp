#include <url/url_pattern.h>

namespace url {

struct UrlPattern::Impl {};

UrlPattern::UrlPattern() : m_impl(std::make_unique<Impl>()) {}
UrlPattern::UrlPattern(const UrlPattern& o) : m_impl(std::make_unique<Impl>(*o.m_impl)) {}
UrlPattern& UrlPattern::operator=(const UrlPattern& o) {
  if (this != &o) m_impl = std::make_unique<Impl>(*o.m_impl);
  return *this;
}
UrlPattern::UrlPattern(UrlPattern&&) noexcept = default;
UrlPattern& UrlPattern::operator=(UrlPattern&&) noexcept = default;
UrlPattern::~UrlPattern() = default;

std::optional<UrlPattern> UrlPattern::create(std::string_view, bool) { return UrlPattern(); }
bool UrlPattern::matches(const Url&) const { return false; }
bool UrlPattern::matches(std::string_view url_text) const {
  auto u = parse(url_text);
  return u && matches(*u);
}

}  // namespace url
