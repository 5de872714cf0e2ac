// IPv4 addresses: the parser, its number parser and the serializer.

#include <vector>

#include "detail/internal.h"

namespace url::detail {
namespace {

std::vector<std::string_view> split_on_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

// https://url.spec.whatwg.org/#ipv4-number-parser
// Values are saturated above 2^32 so that a long run of digits cannot overflow.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
  // 1. An empty input is a failure.
  if (input.empty()) return std::nullopt;
  // 2.-4. The prefix picks the radix.
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // 5. Nothing left is zero.
  if (input.empty()) return 0;
  // 6.-7. Every code point must be a digit of the radix.
  constexpr uint64_t kCap = uint64_t{1} << 33;
  uint64_t value = 0;
  for (char c : input) {
    unsigned digit;
    if (is_ascii_digit(c)) digit = unsigned(c - '0');
    else if (radix == 16 && is_ascii_hex_digit(c)) digit = unsigned(to_ascii_lower(c) - 'a' + 10);
    else return std::nullopt;
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
    if (value > kCap) value = kCap;
  }
  return value;
}

}  // namespace

// https://url.spec.whatwg.org/#ends-in-a-number-checker
bool ends_in_a_number(std::string_view input) {
  // 1.-2. Split on dots; one trailing empty part is ignored.
  auto parts = split_on_dots(input);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  // 3.-4. The last part is all ASCII digits.
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_ascii_digit(c);
    if (digits) return true;
  }
  // 5. Or it parses as an IPv4 number (the "0x" forms).
  return parse_ipv4_number(last).has_value();
}

// https://url.spec.whatwg.org/#concept-ipv4-parser
std::optional<uint32_t> parse_ipv4(std::string_view input) {
  // 1.-2. Split on dots; one trailing empty part is dropped.
  auto parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  // 3. At most four parts.
  if (parts.size() > 4) return std::nullopt;
  // 4.-5. Each part is an IPv4 number.
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  // 7. Only the last number may exceed 255 ...
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // 8. ... and it fills the remaining bytes.
  uint64_t last = numbers.back();
  if (last >= (uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  // 9.-11. Assemble.
  uint64_t ipv4 = last;
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(ipv4);
}

// https://url.spec.whatwg.org/#concept-ipv4-serializer
std::string serialize_ipv4(uint32_t address) {
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i > 0) out += '.';
  }
  return out;
}

}  // namespace url::detail
