// IPv6 addresses: the parser and the serializer.

#include "detail/internal.h"

namespace url::detail {

// https://url.spec.whatwg.org/#concept-ipv6-parser
std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  // 1.-4.
  Ipv6Address address{};
  // Counts the slots used so far, including the one a "::" takes for itself; compress holds the
  // slot just after that one.
  size_t piece_index = 0;
  std::optional<size_t> compress;
  size_t pointer = 0;
  auto at = [&](size_t p) -> int { return p < input.size() ? static_cast<unsigned char>(input[p]) : -1; };
  auto hex = [](int c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };

  // 5. A leading "::".
  if (at(pointer) == ':') {
    // A single leading ":" has no piece before it and fails.
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    compress = ++piece_index;
  }
  // 6. The pieces.
  while (at(pointer) != -1) {
    // 6.1. Too many pieces.
    if (piece_index == 8) return std::nullopt;
    // 6.2. A compression "::".
    if (at(pointer) == ':') {
      if (compress) return std::nullopt;
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    // 6.3.-6.4. Up to four hex digits.
    unsigned value = 0, length = 0;
    while (length < 4 && at(pointer) != -1 && is_ascii_hex_digit(char(at(pointer)))) {
      value = value * 0x10 + unsigned(hex(at(pointer)));
      ++pointer;
      ++length;
    }
    // 6.5. An embedded IPv4 address fills the last two pieces.
    if (at(pointer) == '.') {
      if (length == 0) return std::nullopt;
      // The digits were read as hex, so go back and read them again as decimal. Two free slots are
      // needed, hence the limit of 6 below.
      pointer -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(pointer) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) ++pointer;
          else return std::nullopt;
        }
        if (at(pointer) == -1 || !is_ascii_digit(char(at(pointer)))) return std::nullopt;
        while (at(pointer) != -1 && is_ascii_digit(char(at(pointer)))) {
          int number = at(pointer) - '0';
          if (ipv4_piece == -1) ipv4_piece = number;
          else if (ipv4_piece == 0) return std::nullopt;  // no leading zeros
          else ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        address[piece_index] = uint16_t(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      // Catches an address that stops early, such as "::1.2.3".
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    // 6.6.-6.7. A separator, which may not end the input.
    if (at(pointer) == ':') {
      ++pointer;
      // For "1::" the second ":" is still ahead here, so it passes, while "1:" fails.
      if (at(pointer) == -1) return std::nullopt;
    } else if (at(pointer) != -1) {
      return std::nullopt;
    }
    // 6.8.-6.9.
    address[piece_index++] = uint16_t(value);
  }
  // 7. Move the pieces after the compression to the end.
  if (compress) {
    // For "::1" compress is 1 and the value sits in slot 1, so one swap moves it to slot 7. Going
    // from the back matters because the two ranges can overlap; the zeros swapped down fill the
    // gap.
    size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // 8. Without compression there must be eight pieces.
    return std::nullopt;
  }
  return address;
}

// https://url.spec.whatwg.org/#concept-ipv6-serializer
std::string serialize_ipv6(const Ipv6Address& address) {
  // 2. Compress the first longest run of two or more zero pieces.
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    // best starts at 1, so a lone zero piece is written out, and the strict comparison keeps the
    // first of equally long runs.
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  // 3.-5.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // The piece before has already written one ":", so one more completes the "::"; at the start
      // there is none. 1:0:0:2:0:0:0:3 becomes [1:0:0:2::3].
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned d = (v >> shift) & 0xF;
      // Leading zeros are skipped but the last digit is written regardless, so 0 gives "0" and
      // 0x00a0 gives "a0".
      if (d || started || shift == 0) {
        out += kHex[d];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

}  // namespace url::detail
