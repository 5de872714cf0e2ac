// The URL serializer, the URL API's getters and the origin.

#include <url/url.h>

#include "detail/internal.h"

namespace url {

namespace detail {

// The comparison is exact, so the scheme must be in lower case and without its ":".
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// https://url.spec.whatwg.org/#default-port
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  // Also reached by "file", which is special but has no default port.
  return std::nullopt;
}

}  // namespace detail

bool Url::is_special() const { return detail::is_special_scheme(m_scheme); }

// https://url.spec.whatwg.org/#concept-url-serializer
std::string Url::href() const {
  // 1.
  std::string out = m_scheme;
  out += ':';
  // 2. The authority.
  if (m_host) {
    out += "//";
    // Either part alone is enough for the "@": a password without a username is written as ":pw@".
    if (!m_username.empty() || !m_password.empty()) {
      out += m_username;
      if (!m_password.empty()) {
        out += ':';
        out += m_password;
      }
      out += '@';
    }
    out += *m_host;
    if (m_port) {
      out += ':';
      out += std::to_string(*m_port);
    }
  }
  // 3. "/." keeps a path that starts with an empty segment from reading as an authority.
  if (!m_host && !m_opaque_path && m_path.size() > 1 && m_path[0].empty()) out += "/.";
  // 4.-6.
  out += pathname();
  // Tests presence, not content: an empty query still writes its "?", and an empty fragment below
  // its "#". search() and hash() drop both, so href() is not simply the getters joined together.
  if (m_query) {
    out += '?';
    out += *m_query;
  }
  if (m_fragment) {
    out += '#';
    out += *m_fragment;
  }
  return out;
}

std::string Url::protocol() const { return m_scheme + ":"; }

// https://url.spec.whatwg.org/#dom-url-host
std::string Url::host_and_port() const {
  if (!m_host) return {};
  if (!m_port) return *m_host;
  return *m_host + ":" + std::to_string(*m_port);
}

std::string Url::hostname() const { return m_host.value_or(std::string()); }

std::string Url::port_text() const { return m_port ? std::to_string(*m_port) : std::string(); }

// https://url.spec.whatwg.org/#url-path-serializer
std::string Url::pathname() const {
  // An opaque path is held whole in m_path[0] and gets no leading slash. Otherwise each segment
  // brings its own: {"a", ""} gives "/a/" and an empty list gives "".
  if (m_opaque_path) return m_path.empty() ? std::string() : m_path[0];
  std::string out;
  for (const auto& segment : m_path) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::search() const {
  if (!m_query || m_query->empty()) return {};
  return "?" + *m_query;
}

std::string Url::hash() const {
  if (!m_fragment || m_fragment->empty()) return {};
  return "#" + *m_fragment;
}

namespace {

// The special schemes without "file", whose origin is written as "null".
bool has_tuple_origin(const Url& u) {
  const auto& s = u.scheme();
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp";
}

}  // namespace

// https://url.spec.whatwg.org/#concept-url-origin and
// https://html.spec.whatwg.org/multipage/browsers.html#ascii-serialisation-of-an-origin
std::string Url::origin() const {
  if (m_scheme == "blob") {
    // The origin of the URL in the path, when that is an http(s) URL.
    auto inner = parse(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return "null";
  }
  if (!has_tuple_origin(*this)) return "null";
  std::string out = m_scheme + "://" + m_host.value_or(std::string());
  if (m_port) out += ":" + std::to_string(*m_port);
  return out;
}

// Compares the tuples rather than the origin() strings, since two "null" texts must not count as
// equal. A file URL is therefore not same-origin even with itself.
bool Url::same_origin(const Url& other) const {
  if (!has_tuple_origin(*this) || !has_tuple_origin(other)) return false;
  return m_scheme == other.m_scheme && m_host == other.m_host && m_port == other.m_port;
}

}  // namespace url
