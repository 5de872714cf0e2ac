#pragma once
// Helpers shared by the parser's files. Not part of the library's surface.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace url::detail {

// https://url.spec.whatwg.org/#percent-encoded-bytes
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component };

bool in_encode_set(unsigned char byte, EncodeSet set);
// Appends the bytes of `input` to `out`, percent-encoding those in `set`. The input is UTF-8,
// so encoding byte by byte is the same as UTF-8 percent-encoding each code point.
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set);
std::string percent_decode(std::string_view input);

// The special schemes and their default ports (0 for file, which has none).
// https://url.spec.whatwg.org/#special-scheme
bool is_special_scheme(std::string_view scheme);
std::optional<uint16_t> default_port(std::string_view scheme);

// Hosts are kept in their serialized form; an IPv6 address with its brackets.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);
std::optional<std::string> parse_opaque_host(std::string_view input);

bool ends_in_a_number(std::string_view input);
std::optional<uint32_t> parse_ipv4(std::string_view input);
std::string serialize_ipv4(uint32_t address);

using Ipv6Address = std::array<uint16_t, 8>;
std::optional<Ipv6Address> parse_ipv6(std::string_view input);
std::string serialize_ipv6(const Ipv6Address& address);

inline bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline char to_ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// Replaces ill-formed UTF-8 sequences with U+FFFD (the decoder's replacement behaviour).
std::string to_well_formed_utf8(std::string_view input);
bool is_well_formed_utf8(std::string_view input);

}  // namespace url::detail
