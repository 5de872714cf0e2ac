// The strict reader of a stored record. A SAX pass, because a DOM would hide a member that
// occurs twice, and the stored text may come from another application.

#include <plenwick/record.h>

#include <limits>
#include <set>

#include <nlohmann/json.hpp>

namespace plenwick {
namespace {

enum class Field { V, UserId, RefreshToken, UpdatedAt, Other };

class RecordSax : public nlohmann::json_sax<nlohmann::json> {
 public:
  using json = nlohmann::json;

  std::optional<std::int64_t> v, updated_at;
  std::optional<std::string> user_id, refresh_token;
  bool is_array = false;
  size_t elements = 0;

  bool null() override { return scalar(Value{}); }
  bool boolean(bool) override { return scalar(Value{}); }
  bool number_integer(json::number_integer_t n) override {
    return scalar(Value{Value::Int, n, {}});
  }
  bool number_unsigned(json::number_unsigned_t n) override {
    if (n > static_cast<json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
      return scalar(Value{});
    return scalar(Value{Value::Int, static_cast<std::int64_t>(n), {}});
  }
  bool number_float(json::number_float_t, const json::string_t&) override {
    return scalar(Value{});
  }
  bool string(json::string_t& s) override { return scalar(Value{Value::Str, 0, std::move(s)}); }
  bool binary(json::binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_array() override { return close(); }

  bool key(json::string_t& k) override {
    if (m_depth != 1) return true;  // names inside a skipped value do not count
    if (!m_names.insert(k).second) return false;
    if (k == "v") m_field = Field::V;
    else if (k == "user_id") m_field = Field::UserId;
    else if (k == "refresh_token") m_field = Field::RefreshToken;
    else if (k == "updated_at") m_field = Field::UpdatedAt;
    else m_field = Field::Other;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Value {
    enum Kind { Bad, Int, Str } kind = Bad;
    std::int64_t n = 0;
    std::string s;
  };

  bool open(bool array) {
    if (m_depth == 0) {
      is_array = array;
    } else if (m_depth == 1) {
      // A nested value is only fine where its member is skipped.
      if (is_array || m_field != Field::Other) return false;
    }
    ++m_depth;
    return true;
  }
  bool close() {
    --m_depth;
    return true;
  }

  bool scalar(Value value) {
    if (m_depth == 0) return false;  // a bare string, number, true, false or null
    if (m_depth > 1) return true;
    Field field = m_field;
    if (is_array) {
      static constexpr Field order[] = {Field::V, Field::UserId, Field::RefreshToken,
                                        Field::UpdatedAt};
      if (elements >= 4) return false;
      field = order[elements++];
    }
    switch (field) {
      case Field::V:
        if (value.kind != Value::Int || value.n < 0 || value.n > 255) return false;
        v = value.n;
        return true;
      case Field::UpdatedAt:
        if (value.kind != Value::Int) return false;
        updated_at = value.n;
        return true;
      case Field::UserId:
        if (value.kind != Value::Str) return false;
        user_id = std::move(value.s);
        return true;
      case Field::RefreshToken:
        if (value.kind != Value::Str) return false;
        refresh_token = std::move(value.s);
        return true;
      case Field::Other:
        return true;
    }
    return false;
  }

  int m_depth = 0;
  Field m_field = Field::Other;
  std::set<std::string> m_names;
};

}  // namespace

std::optional<SharedRecord> record_from_json(std::string_view text) {
  // nlohmann skips a byte-order mark; a stored record may hold only JSON white space.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  RecordSax sax;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text, &sax, nlohmann::json::input_format_t::json, true);
  } catch (...) {
    return std::nullopt;
  }
  if (!ok) return std::nullopt;
  if (sax.is_array && (sax.elements < 3 || sax.elements > 4)) return std::nullopt;
  if (!sax.v || !sax.user_id || !sax.refresh_token) return std::nullopt;
  if (*sax.v != 1 || !is_valid_user_id(*sax.user_id) || !is_valid_refresh_token(*sax.refresh_token))
    return std::nullopt;
  SharedRecord r;
  r.v = 1;
  r.user_id = std::move(*sax.user_id);
  r.refresh_token = std::move(*sax.refresh_token);
  r.updated_at = sax.updated_at.value_or(0);
  return r;
}

}  // namespace plenwick
