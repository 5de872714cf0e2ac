#pragma once
// The WHATWG URL Standard's URL record, its basic parser and its serializer.
// https://url.spec.whatwg.org/
//
// The public surface below is what the rest of the program relies on; the parser lives
// in one file per algorithm group (see the folder).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace url {

class Url {
 public:
  // The record's components (https://url.spec.whatwg.org/#concept-url).
  const std::string& scheme() const { return m_scheme; }      // "https", lower case
  const std::string& username() const { return m_username; }
  const std::string& password() const { return m_password; }
  // The host as the host serializer writes it: a domain in lower-case ASCII, an IPv4
  // address in dotted decimal, an IPv6 address in square brackets. Absent for no host.
  const std::optional<std::string>& host() const { return m_host; }
  std::optional<uint16_t> port() const { return m_port; }
  bool has_opaque_path() const { return m_opaque_path; }
  const std::optional<std::string>& query() const { return m_query; }
  const std::optional<std::string>& fragment() const { return m_fragment; }

  // The URL API's getters (https://url.spec.whatwg.org/#api).
  std::string href() const;      // the URL serializer
  std::string protocol() const;  // scheme + ":"
  std::string host_and_port() const;  // the "host" getter
  std::string hostname() const;
  std::string port_text() const;
  std::string pathname() const;
  std::string search() const;
  std::string hash() const;
  std::string origin() const;    // the ASCII serialization of the origin, "null" for opaque

  bool is_special() const;
  // Same scheme, host and port (tuple origins); opaque origins are never equal.
  bool same_origin(const Url& other) const;

  // Parser internals fill these.
  std::string m_scheme, m_username, m_password;
  std::optional<std::string> m_host;
  std::optional<uint16_t> m_port;
  std::vector<std::string> m_path;  // path segments, or one opaque path string
  bool m_opaque_path = false;
  std::optional<std::string> m_query, m_fragment;
};

// The basic URL parser with an optional base. A failure is nullopt, never an exception.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// Domain to ASCII (UTS #46 through ICU), as the host parser uses it.
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace url
