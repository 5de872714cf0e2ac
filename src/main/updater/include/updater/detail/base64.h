#pragma once
// The updater's lenient base64 reader: white space skipped, the first "=" ends the text,
// padding neither required nor checked, leftover bits dropped.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace shell::detail {

// Room that decode_base64_into needs for in.
constexpr size_t base64_decoded_capacity(size_t in_size) { return in_size / 4 * 3 + 3; }

// Decodes into out (at least base64_decoded_capacity bytes). Yields the byte count, or
// nothing when a byte outside the alphabet and the skipped white space comes before "=".
std::optional<size_t> decode_base64_into(std::string_view in, uint8_t* out);

std::optional<std::vector<uint8_t>> decode_base64(std::string_view in);

}  // namespace shell::detail
