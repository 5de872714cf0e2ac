// The shared record reader against a plain reading of the record rules, written out member by
// member: JSON white space around one object or array; object members in any order, names
// compared after escapes, other members skipped whatever valid JSON they hold, a name twice
// unreadable; arrays of three or four elements; v an integer 0..255, updated_at a signed
// 64-bit integer, the texts by their alphabets and lengths. Whatever the reader accepts is
// written back and read again to the same record.
//
// Input: the stored secret.

#include <set>

#include <plenwick/record.h>

#include "oracle.h"

namespace {

using K = oracle::JsonScalar;

struct Plain {
  std::optional<int64_t> v, updated_at;
  std::optional<std::string> user_id, refresh_token;
};

bool user_id_ok(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

bool token_ok(std::string_view s) {
  if (s.size() < 16 || s.size() > 4096) return false;
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
          std::string_view("+-./=_~").find(c) != std::string_view::npos))
      return false;
  return true;
}

// One field's value; false when it has the wrong type or range.
bool take(int field, const K& value, Plain& p) {
  switch (field) {
    case 0:
      if (value.kind != K::Number || !value.number.integer || !value.number.fits_i64 || value.number.value < 0 ||
          value.number.value > 255)
        return false;
      p.v = value.number.value;
      return true;
    case 1:
    case 2:
      if (value.kind != K::String) return false;
      (field == 1 ? p.user_id : p.refresh_token) = value.string;
      return true;
    case 3:
      if (value.kind != K::Number || !value.number.integer || !value.number.fits_i64) return false;
      p.updated_at = value.number.value;
      return true;
  }
  return true;
}

std::optional<plenwick::SharedRecord> plain_reading(std::string_view text) {
  oracle::Json j(text);
  Plain p;
  j.ws();
  if (j.eat('{')) {
    std::set<std::string> names;
    j.ws();
    if (!j.eat('}')) {
      for (;;) {
        j.ws();
        auto name = j.string();
        if (!name || !names.insert(*name).second) return std::nullopt;
        j.ws();
        if (!j.eat(':')) return std::nullopt;
        j.ws();
        auto value = j.value();
        if (!value) return std::nullopt;
        int field = *name == "v" ? 0 : *name == "user_id" ? 1 : *name == "refresh_token" ? 2 : *name == "updated_at" ? 3 : -1;
        if (field >= 0 && !take(field, *value, p)) return std::nullopt;
        j.ws();
        if (j.eat('}')) break;
        if (!j.eat(',')) return std::nullopt;
      }
    }
  } else if (j.eat('[')) {
    int count = 0;
    j.ws();
    if (!j.eat(']')) {
      for (;;) {
        j.ws();
        auto value = j.value();
        if (!value || count >= 4 || !take(count, *value, p)) return std::nullopt;
        ++count;
        j.ws();
        if (j.eat(']')) break;
        if (!j.eat(',')) return std::nullopt;
      }
    }
    if (count < 3) return std::nullopt;
  } else {
    return std::nullopt;
  }
  j.ws();
  if (!j.at_end()) return std::nullopt;
  if (!p.v || !p.user_id || !p.refresh_token) return std::nullopt;
  if (*p.v != 1 || !user_id_ok(*p.user_id) || !token_ok(*p.refresh_token)) return std::nullopt;
  plenwick::SharedRecord r;
  r.v = 1;
  r.user_id = *p.user_id;
  r.refresh_token = *p.refresh_token;
  r.updated_at = p.updated_at.value_or(0);
  return r;
}

bool same(const plenwick::SharedRecord& a, const plenwick::SharedRecord& b) {
  return a.v == b.v && a.user_id == b.user_id && a.refresh_token == b.refresh_token && a.updated_at == b.updated_at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = plenwick::record_from_json(text);
  auto want = plain_reading(text);
  if (read.has_value() != want.has_value())
    oracle::fail(read ? "the reader accepts a record that the rules refuse" : "the reader refuses a record that the rules accept");
  if (!read) return 0;
  CHECK(same(*read, *want));
  const std::string written = plenwick::record_to_json(*read);
  auto again = plenwick::record_from_json(written);
  CHECK(again && same(*again, *read));
  return 0;
}
