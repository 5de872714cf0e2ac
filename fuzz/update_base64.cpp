// The updater's lenient base64 reader against its rule written plainly: tab, line feed,
// carriage return and space skipped; the first "=" ends the text; every other byte outside
// the alphabet fails; six bits a value, a byte for every eight, leftover bits dropped. The
// decoder writes into a buffer of exactly the room it asks for.
//
// Input: the chunk's text.

#include <memory>

#include <updater/detail/base64.h>

#include "oracle.h"

namespace {

std::optional<std::vector<uint8_t>> plain(std::string_view in) {
  std::vector<uint8_t> out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : in) {
    int v;
    if (c == '=') break;
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else return std::nullopt;
    bits = bits << 6 | uint32_t(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(uint8_t(bits >> count));
      bits &= (1u << count) - 1;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto want = plain(in);
  auto got = shell::detail::decode_base64(in);
  if (got.has_value() != want.has_value()) oracle::fail("the decoder and the plain rule disagree on failing");
  if (got && *got != *want) oracle::fail("the decoder and the plain rule give other bytes");

  const size_t room = shell::detail::base64_decoded_capacity(size);
  auto buf = std::make_unique<uint8_t[]>(room);  // exactly the room: ASan sees any byte past it
  auto n = shell::detail::decode_base64_into(in, buf.get());
  CHECK(n.has_value() == want.has_value());
  if (n) CHECK(*n == want->size() && std::equal(want->begin(), want->end(), buf.get()));
  return 0;
}
