/*
 * Checks decode_base64 from three sides: sloppy text it must accept, text it must refuse as a
 * whole, and pseudo-random bytes sent through the local encoder and back. Decoded bytes pass
 * through as_text so that they compare as strings, zero bytes included.
 */
#include <updater/detail/base64.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

using shell::detail::decode_base64;

namespace {

std::string as_text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Padded base64 with the usual alphabet. "Man" is 0x4D616E, whose six-bit pieces 19, 22, 5 and 46
// pick T, W, F and u.
std::string encode(const std::string& bytes) {
  static const char* A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Without the casts a negative char would sign-extend and set the bits of its neighbours.
    const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += A[(v >> s) & 63];
  }
  if (bytes.size() - i == 1) {
    const uint32_t v = uint8_t(bytes[i]) << 16;
    out += A[(v >> 18) & 63], out += A[(v >> 12) & 63], out += "==";
  } else if (bytes.size() - i == 2) {
    const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += A[(v >> 18) & 63], out += A[(v >> 12) & 63], out += A[(v >> 6) & 63], out += "=";
  }
  return out;
}

TEST(Base64, LenientDecoding) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"TWFu", "Man"},
      {"TWE", "Ma"},          // no padding needed
      {"TWE=", "Ma"},
      {"TQ", "M"},
      {"TQ==", "M"},
      {"T", ""},              // a lone last character yields nothing
      {"TWFuT", "Man"},
      {"TW Fu\r\n\tTWE", "ManMa"},
      {"TWE=!!not base64\x01", "Ma"},  // everything after the first "=" is ignored
      {"=TWFu", ""},
      {"TWFu=TWFu", "Man"},
      {"////", "\xff\xff\xff"},
      {"++++", "\xfb\xef\xbe"},
      {std::string("TW\0Fu", 5).substr(0, 2) + "Fu", "Man"},
      // long runs through the fast path, with breaks every 76 characters
      {"TWFuTWFuTWFuTWFuTWFuTWFuTWFuTWFu", "ManManManManManManManMan"},
      {"TWFuTWFu\nTWFuTWFuTWE", "ManManManManMa"},
  };
  for (const auto& c : cases) {
    auto r = decode_base64(c.in);
    ASSERT_TRUE(r) << c.in;
    EXPECT_EQ(as_text(*r), c.out) << c.in;
  }
}

TEST(Base64, BadBytesFailTheWholeText) {
  // The bad byte sits inside the first group, after whole groups or at the very end. The explicit
  // length 5 keeps the zero byte that a plain literal would lose.
  const std::string cases[] = {
      "TWF!", "TW-u", "TW_u", "TWFu\v", "TWFu\f", "TWFu\xc3\xa4", std::string("TWFu\0", 5), "TWFuTWFuTWFuTWF.",
      "A B C\x7f",
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_base64(c)) << c;
}

TEST(Base64, RoundTripsRandomBytesOfEveryLengthMod3) {
  std::mt19937 rng(7);
  // 47, 48 and 49 leave remainders 2, 0 and 1, so both padded endings and the unpadded one occur.
  for (size_t len : {0, 1, 2, 3, 4, 5, 47, 48, 49, 1000, 4099}) {
    std::string bytes(len, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    std::string text = encode(bytes);
    auto r = decode_base64(text);
    ASSERT_TRUE(r);
    EXPECT_EQ(as_text(*r), bytes) << len;
    // Line breaks and spaces in odd places change nothing.
    for (size_t i = 3; i < text.size(); i += 7) text.insert(i, i % 2 ? "\n" : " ");
    r = decode_base64(text);
    ASSERT_TRUE(r);
    EXPECT_EQ(as_text(*r), bytes) << len;
  }
}

}  // namespace
