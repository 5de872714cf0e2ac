// The updater's base64 decoder against memcpy of the same input, both into warm buffers.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <updater/detail/base64.h>

namespace {

std::string encode(const std::vector<uint8_t>& bytes) {
  static const char* A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(bytes.size() / 3 * 4 + 4);
  for (size_t i = 0; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += A[(v >> s) & 63];
  }
  return out;
}

double seconds_of(const auto& f) {
  const auto t = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main() {
  constexpr size_t BYTES = 96u << 20;  // decoded size; the text is 128 MiB
  std::vector<uint8_t> bytes(BYTES);
  std::mt19937_64 rng(1);
  for (size_t i = 0; i < BYTES; i += 8) {
    const uint64_t v = rng();
    std::memcpy(&bytes[i], &v, 8);
  }
  const std::string text = encode(bytes);
  std::vector<uint8_t> out(shell::detail::base64_decoded_capacity(text.size()));
  std::vector<uint8_t> copy(text.size());

  // Rounds alternate, each pair in the other order than the last, so that a slow spell of the
  // machine falls on both alike; the best round of each counts.
  size_t decoded = 0;
  const auto decode = [&] { decoded = shell::detail::decode_base64_into(text, out.data()).value_or(0); };
  const auto copy_text = [&] {
    std::memcpy(copy.data(), text.data(), text.size());
    asm volatile("" : : "r"(copy.data()) : "memory");
  };
  constexpr int ROUNDS = 6;
  double t_decode = 1e9, t_copy = 1e9;
  for (int r = 0; r < ROUNDS; ++r) {
    if (r % 2 == 0) {
      t_decode = std::min(t_decode, seconds_of(decode));
      t_copy = std::min(t_copy, seconds_of(copy_text));
    } else {
      t_copy = std::min(t_copy, seconds_of(copy_text));
      t_decode = std::min(t_decode, seconds_of(decode));
    }
    if (decoded != BYTES || std::memcmp(out.data(), bytes.data(), BYTES) != 0) {
      std::printf("bench_base64: wrong output\n");
      return 1;
    }
  }
  const double gib = static_cast<double>(text.size()) / (1u << 30);
  std::printf("base64 text %.0f MiB\n", static_cast<double>(text.size()) / (1u << 20));
  std::printf("decoder  %6.2f GiB/s of text   (goal >= 1 GiB/s)\n", gib / t_decode);
  std::printf("memcpy   %6.2f GiB/s           decoder/memcpy %.2fx\n", gib / t_copy, t_copy / t_decode);
}
