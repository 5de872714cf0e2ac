#include <updater/detail/base64.h>

#include <array>
#include <cstring>

namespace shell::detail {
namespace {

constexpr uint8_t SKIP = 0x40;  // tab, line feed, carriage return, space
constexpr uint8_t STOP = 0x41;  // "="
constexpr uint8_t BAD = 0x80;

constexpr std::array<uint8_t, 256> make_values() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = BAD;
  for (int i = 0; i < 26; ++i) t['A' + i] = static_cast<uint8_t>(i);
  for (int i = 0; i < 26; ++i) t['a' + i] = static_cast<uint8_t>(26 + i);
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<uint8_t>(52 + i);
  t['+'] = 62;
  t['/'] = 63;
  t['\t'] = t['\n'] = t['\r'] = t[' '] = SKIP;
  t['='] = STOP;
  return t;
}
constexpr auto VALUES = make_values();

// Each table holds a character's six bits already at their place in a 24-bit group, or
// INVALID, whose high bit survives any OR: one test tells whether all four were plain.
constexpr uint32_t INVALID = 0x01000000;
constexpr std::array<uint32_t, 256> make_shifted(int shift) {
  std::array<uint32_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = VALUES[c] < 64 ? static_cast<uint32_t>(VALUES[c]) << shift : INVALID;
  return t;
}
constexpr auto D0 = make_shifted(18);
constexpr auto D1 = make_shifted(12);
constexpr auto D2 = make_shifted(6);
constexpr auto D3 = make_shifted(0);

}  // namespace

std::optional<size_t> decode_base64_into(std::string_view in, uint8_t* out) {
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  size_t i = 0;
  uint8_t* o = out;
  uint32_t bits = 0;
  int count = 0;  // values held in bits, 0..3
  for (;;) {
    // Fast path: whole groups of four plain characters while no bits are pending.
    if (count == 0) {
      while (i + 8 <= n) {
        const uint32_t a = D0[s[i]] | D1[s[i + 1]] | D2[s[i + 2]] | D3[s[i + 3]];
        const uint32_t b = D0[s[i + 4]] | D1[s[i + 5]] | D2[s[i + 6]] | D3[s[i + 7]];
        if ((a | b) & INVALID) break;
        o[0] = static_cast<uint8_t>(a >> 16);
        o[1] = static_cast<uint8_t>(a >> 8);
        o[2] = static_cast<uint8_t>(a);
        o[3] = static_cast<uint8_t>(b >> 16);
        o[4] = static_cast<uint8_t>(b >> 8);
        o[5] = static_cast<uint8_t>(b);
        o += 6;
        i += 8;
      }
    }
    if (i >= n) break;
    const uint8_t v = VALUES[s[i++]];
    if (v < 64) {
      bits = (bits << 6) | v;
      if (++count == 4) {
        o[0] = static_cast<uint8_t>(bits >> 16);
        o[1] = static_cast<uint8_t>(bits >> 8);
        o[2] = static_cast<uint8_t>(bits);
        o += 3;
        bits = 0;
        count = 0;
      }
    } else if (v == SKIP) {
      continue;
    } else if (v == STOP) {
      break;
    } else {
      return std::nullopt;
    }
  }
  // Whole bytes of a short last group; the leftover bits are dropped.
  if (count == 2) {
    *o++ = static_cast<uint8_t>(bits >> 4);
  } else if (count == 3) {
    *o++ = static_cast<uint8_t>(bits >> 10);
    *o++ = static_cast<uint8_t>(bits >> 2);
  }
  return static_cast<size_t>(o - out);
}

std::optional<std::vector<uint8_t>> decode_base64(std::string_view in) {
  std::vector<uint8_t> out(base64_decoded_capacity(in.size()));
  auto n = decode_base64_into(in, out.data());
  if (!n) return std::nullopt;
  out.resize(*n);
  return out;
}

}  // namespace shell::detail
