// Percent-encoding and -decoding, and UTF-8 well-formedness.
// https://url.spec.whatwg.org/#percent-encoded-bytes

#include "detail/internal.h"

namespace url::detail {
namespace {

// One 128-bit table per set, for the ASCII range; everything above U+007E is in every set.
struct AsciiSet {
  // lo holds the bits for bytes 0 to 63 and hi those for 64 to 127, so '<' (60) is bit 60 of lo
  // and '^' (94) is bit 30 of hi.
  uint64_t lo = 0, hi = 0;
  // Returns a widened copy and leaves this set as it was, so each larger set can be built from a
  // smaller one at compile time. The characters must be ASCII, because the shift by u - 64 has to
  // stay below 64.
  constexpr AsciiSet with(std::string_view chars) const {
    AsciiSet s = *this;
    for (char c : chars) {
      unsigned u = static_cast<unsigned char>(c);
      if (u < 64) s.lo |= uint64_t{1} << u;
      else s.hi |= uint64_t{1} << (u - 64);
    }
    return s;
  }
  constexpr bool has(unsigned char b) const {
    // This has to come before the shifts: from byte 128 up, b - 64 would reach the width of hi.
    if (b >= 0x7F) return true;
    return b < 64 ? (lo >> b) & 1 : (hi >> (b - 64)) & 1;
  }
};

// https://url.spec.whatwg.org/#c0-control-percent-encode-set
constexpr AsciiSet kC0 = {0xFFFFFFFFu, 0};
// https://url.spec.whatwg.org/#fragment-percent-encode-set
constexpr AsciiSet kFragment = kC0.with(" \"<>`");
// https://url.spec.whatwg.org/#query-percent-encode-set
constexpr AsciiSet kQuery = kC0.with(" \"#<>");
// https://url.spec.whatwg.org/#special-query-percent-encode-set
constexpr AsciiSet kSpecialQuery = kQuery.with("'");
// https://url.spec.whatwg.org/#path-percent-encode-set
constexpr AsciiSet kPath = kQuery.with("?^`{}");
// https://url.spec.whatwg.org/#userinfo-percent-encode-set
constexpr AsciiSet kUserinfo = kPath.with("/:;=@[\\]|");
// https://url.spec.whatwg.org/#component-percent-encode-set
constexpr AsciiSet kComponent = kUserinfo.with("$%&+,");

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// In the order of EncodeSet.
constexpr AsciiSet kSets[] = {kC0, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo, kComponent};

// The index is not range-checked, so a new EncodeSet value needs its table at the matching
// position in kSets.
bool in_encode_set(unsigned char byte, EncodeSet set) { return kSets[size_t(set)].has(byte); }

// https://url.spec.whatwg.org/#string-utf-8-percent-encode
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const AsciiSet& table = kSets[size_t(set)];
  for (char c : input) {
    // Unsigned, so that b >> 4 stays within 0 to 15 even where char is signed. The two bytes C3 A9
    // come out as "%C3%A9".
    auto b = static_cast<unsigned char>(c);
    // '%' is in the component set alone. Under the other sets an escape already in the input
    // passes through, so "%20" stays "%20"; under the component set it becomes "%2520".
    if (table.has(b)) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += c;
    }
  }
}

// https://url.spec.whatwg.org/#percent-decode
std::string percent_decode(std::string_view input) {
  if (input.find('%') == std::string_view::npos) return std::string(input);
  std::string out;
  // Three input bytes shrink to one and the others are copied, so the result never outgrows this.
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    // 1. A "%" not followed by two hex digits stays as it is.
    if (input[i] == '%' && i + 2 < input.size()) {
      int hi = hex_value(input[i + 1]), lo = hex_value(input[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%41" gives 4 * 16 + 1 = 65, "A". The decoded byte is not scanned again, so "%2541"
        // becomes "%41" and not "A".
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += input[i];
  }
  return out;
}

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0 when it is ill-formed.
size_t utf8_sequence_length(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n;
  // Bounds for the second byte only. The narrowed cases shut out overlong forms (E0, F0),
  // surrogates (ED) and values above U+10FFFF (F4); later bytes use the full 80 to BF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Must precede the reads below, which go as far as s[i + n - 1].
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k)
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  return n;
}

}  // namespace

bool is_well_formed_utf8(std::string_view input) {
  for (size_t i = 0; i < input.size();) {
    if (static_cast<unsigned char>(input[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t n = utf8_sequence_length(input, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// https://encoding.spec.whatwg.org/#utf-8-decoder: each maximal ill-formed subpart becomes
// one U+FFFD.
std::string to_well_formed_utf8(std::string_view input) {
  std::string out;
  // A starting size only: U+FFFD takes three bytes, so replacing single bad bytes can make the
  // result longer than the input.
  out.reserve(input.size());
  for (size_t i = 0; i < input.size();) {
    size_t n = utf8_sequence_length(input, i);
    if (n > 0) {
      out.append(input.substr(i, n));
      i += n;
      continue;
    }
    // Skip the lead byte and the continuation bytes that were still valid for it.
    out += "\xEF\xBF\xBD";
    unsigned char c = static_cast<unsigned char>(input[i]);
    // The length the lead byte calls for, or 1 for a byte that cannot lead, which is then replaced
    // alone.
    size_t want = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 1;
    size_t j = i + 1;
    // E2 82 41 accepts 82 and stops at 41, giving one U+FFFD and then "A". ED A0 80 stops at once,
    // since A0 is above 9F, and its three bytes become three U+FFFD.
    for (size_t k = 1; k < want && j < input.size(); ++k, ++j) {
      unsigned char d = static_cast<unsigned char>(input[j]);
      unsigned char lo = 0x80, hi = 0xBF;
      if (k == 1) {
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
      }
      if (d < lo || d > hi) break;
    }
    // j is at least i + 1, so the loop moves on even when no continuation byte fits.
    i = j;
  }
  return out;
}

}  // namespace url::detail
