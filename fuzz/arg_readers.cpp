// The argument readers against a plain reading of the call's JSON text: the member "a" of a
// top-level object, or no member when the payload is no object; raw bytes fail every reader.
//
// Input: the arguments as JSON text; text that is not JSON is sent as raw bytes.

#include <cmath>
#include <cstdlib>

#include <framework/command.h>

#include "oracle.h"

namespace {

constexpr std::string_view KEY = "a";

// The value under KEY: absent (nullopt), or what it is. `duplicate` when KEY occurs twice,
// which the plain reading leaves undecided.
struct Member {
  bool duplicate = false;
  std::optional<oracle::JsonScalar> value;
};

std::optional<Member> plain_member(std::string_view text) {
  oracle::Json j(text);
  Member m;
  j.ws();
  if (j.peek() != '{') {
    if (!j.value()) return std::nullopt;
    j.ws();
    if (!j.at_end()) return std::nullopt;
    return m;  // not an object: no keys
  }
  j.eat('{');
  j.ws();
  if (!j.eat('}')) {
    for (;;) {
      j.ws();
      auto name = j.string();
      if (!name) return std::nullopt;
      j.ws();
      if (!j.eat(':')) return std::nullopt;
      j.ws();
      auto v = j.value();
      if (!v) return std::nullopt;
      if (*name == KEY) {
        if (m.value) m.duplicate = true;
        m.value = std::move(*v);
      }
      j.ws();
      if (j.eat('}')) break;
      if (!j.eat(',')) return std::nullopt;
    }
  }
  j.ws();
  if (!j.at_end()) return std::nullopt;
  return m;
}

template <class T>
void check_error(const base::Result<T>& r) {
  CHECK(!r);
  CHECK(r.error().text.starts_with("invalid args `a` for command `cmd`: "));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  fw::CommandCall call;
  call.name = "cmd";
  fw::Json parsed = fw::Json::parse(text, nullptr, false);
  // The JSON library ends a text at a NUL byte; such a text goes as raw bytes here.
  const bool raw = parsed.is_discarded() || text.find('\0') != std::string_view::npos;
  if (raw) call.payload = std::vector<uint8_t>(data, data + size);
  else call.payload = std::move(parsed);

  auto s = fw::read_string(call, KEY);
  auto os = fw::read_optional_string(call, KEY);
  auto on = fw::read_optional_number(call, KEY);
  auto ou = fw::read_optional_u64(call, KEY);
  if (raw) {
    check_error(s), check_error(os), check_error(on), check_error(ou);
    return 0;
  }
  // The JSON library took the text; the plain reading must too, a BOM aside.
  std::string_view body = text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
  auto m = plain_member(body);
  if (!m) oracle::fail("the JSON library read a text that is not JSON");
  if (m->duplicate) return 0;
  using K = oracle::JsonScalar;
  const K* v = m->value ? &*m->value : nullptr;
  const bool none = !v || v->kind == K::Null;

  if (v && v->kind == K::String) {
    CHECK(s && *s == v->string);
    CHECK(os && *os && **os == v->string);
  } else {
    check_error(s);
    if (none) CHECK(os && !*os);
    else check_error(os);
  }

  if (none) CHECK(on && !*on);
  else if (v->kind == K::Number) CHECK(on && *on && **on == std::strtod(v->number.text.c_str(), nullptr));
  else check_error(on);

  if (none) {
    CHECK(ou && !*ou);
  } else if (v->kind == K::Number && v->number.integer && v->number.text[0] != '-') {
    // 0 to 2^64 - 1
    unsigned __int128 n = 0;
    bool big = false;
    for (char c : v->number.text) {
      n = n * 10 + unsigned(c - '0');
      if (n >> 64) big = true, n = (unsigned __int128)1 << 64;
    }
    if (big) check_error(ou);
    else CHECK(ou && *ou && **ou == uint64_t(n));
  } else if (v->kind == K::Number && v->number.integer && v->number.fits_i64 && v->number.value == 0) {
    CHECK(ou && *ou && **ou == 0);  // "-0" is the integer zero
  } else {
    check_error(ou);
  }
  return 0;
}
