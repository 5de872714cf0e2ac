/*
 * Gives the Url members and two free functions minimal results: only protocol(), hostname() and
 * port_text() read the object's fields, while the others return an empty string, false, "null" or
 * nullopt whatever they are given.
 */
#include <url/url.h>

namespace url {

std::string Url::href() const { return {}; }
std::string Url::protocol() const { return m_scheme + ":"; }
std::string Url::host_and_port() const { return {}; }
std::string Url::hostname() const { return m_host.value_or(""); }
std::string Url::port_text() const { return m_port ? std::to_string(*m_port) : ""; }
std::string Url::pathname() const { return {}; }
std::string Url::search() const { return {}; }
std::string Url::hash() const { return {}; }
std::string Url::origin() const { return "null"; }
bool Url::is_special() const { return false; }
bool Url::same_origin(const Url&) const { return false; }

std::optional<Url> parse(std::string_view, const Url*) { return std::nullopt; }
std::optional<std::string> domain_to_ascii(std::string_view, bool) { return std::nullopt; }

}  // namespace url
