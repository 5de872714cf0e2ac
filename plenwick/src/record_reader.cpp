// The strict reader of a stored record. A reader of its own rather than the JSON library's:
// a DOM would hide a member that occurs twice, and the library refuses a number too large for
// a double even inside a member that is skipped, while the stored text may come from another
// application of the family. It accepts exactly RFC 8259 JSON (strict UTF-8, paired
// surrogate escapes), as the library does, except that a NUL byte does not end the text.

#include <plenwick/record.h>

#include <charconv>
#include <set>
#include <vector>

#include <base/text.h>

namespace plenwick {
namespace {

enum class Field { V, UserId, RefreshToken, UpdatedAt, Other };

class Reader {
 public:
  explicit Reader(std::string_view text) : m_s(text) {}

  std::optional<std::int64_t> v, updated_at;
  std::optional<std::string> user_id, refresh_token;

  // The whole text: one object or array, JSON white space around it, nothing else.
  bool read() {
    skip_space();
    if (peek('{')) {
      if (!object()) return false;
    } else if (peek('[')) {
      if (!array()) return false;
    } else {
      return false;
    }
    skip_space();
    return m_i == m_s.size();
  }

 private:
  bool at_end() const { return m_i >= m_s.size(); }
  bool peek(char c) const { return m_i < m_s.size() && m_s[m_i] == c; }
  bool eat(char c) {
    if (!peek(c)) return false;
    ++m_i;
    return true;
  }
  void skip_space() {
    while (m_i < m_s.size() && (m_s[m_i] == ' ' || m_s[m_i] == '\t' || m_s[m_i] == '\n' ||
                                m_s[m_i] == '\r'))
      ++m_i;
  }

  bool object() {
    ++m_i;  // {
    skip_space();
    if (eat('}')) return true;
    std::set<std::string> names;
    for (;;) {
      std::string name;
      if (!member_name(&name)) return false;
      if (!names.insert(name).second) return false;
      const Field field = name == "v"               ? Field::V
                          : name == "user_id"       ? Field::UserId
                          : name == "refresh_token" ? Field::RefreshToken
                          : name == "updated_at"    ? Field::UpdatedAt
                                                    : Field::Other;
      skip_space();
      if (!(field == Field::Other ? skip_value() : named_value(field))) return false;
      skip_space();
      if (eat('}')) return true;
      if (!eat(',')) return false;
      skip_space();
    }
  }

  bool array() {
    static constexpr Field ORDER[] = {Field::V, Field::UserId, Field::RefreshToken,
                                      Field::UpdatedAt};
    ++m_i;  // [
    skip_space();
    size_t elements = 0;
    if (!eat(']')) {
      for (;;) {
        if (elements == 4 || !named_value(ORDER[elements])) return false;
        ++elements;
        skip_space();
        if (eat(']')) break;
        if (!eat(',')) return false;
        skip_space();
      }
    }
    return elements >= 3;
  }

  // A member's name and the colon after it.
  bool member_name(std::string* name) {
    if (!string(name)) return false;
    skip_space();
    return eat(':');
  }

  // v and updated_at are integers (no fraction, no exponent) in their ranges, user_id and
  // refresh_token strings; any other value, a nested one included, makes the text unreadable.
  bool named_value(Field field) {
    switch (field) {
      case Field::V: {
        auto n = integer();
        if (!n || *n < 0 || *n > 255) return false;
        v = n;
        return true;
      }
      case Field::UpdatedAt:
        updated_at = integer();
        return updated_at.has_value();
      case Field::UserId:
        user_id.emplace();
        return string(&*user_id);
      case Field::RefreshToken:
        refresh_token.emplace();
        return string(&*refresh_token);
      case Field::Other:
        break;
    }
    return false;
  }

  // A number that is a JSON integer within the signed 64-bit range.
  std::optional<std::int64_t> integer() {
    const size_t start = m_i;
    bool is_integer = false;
    if (!number(&is_integer) || !is_integer) return std::nullopt;
    std::int64_t n = 0;
    const char* first = m_s.data() + start;
    const char* last = m_s.data() + m_i;
    auto [end, ec] = std::from_chars(first, last, n);
    if (ec != std::errc() || end != last) return std::nullopt;
    return n;
  }

  // The number grammar alone: no value is computed, so no magnitude is out of range.
  bool number(bool* is_integer) {
    eat('-');
    if (!eat('0') && !digits()) return false;
    *is_integer = true;
    if (eat('.')) {
      *is_integer = false;
      if (!digits()) return false;
    }
    if (eat('e') || eat('E')) {
      *is_integer = false;
      if (!eat('+')) eat('-');
      if (!digits()) return false;
    }
    return true;
  }

  // One or more ASCII digits.
  bool digits() {
    const size_t start = m_i;
    while (m_i < m_s.size() && m_s[m_i] >= '0' && m_s[m_i] <= '9') ++m_i;
    return m_i > start;
  }

  bool literal(std::string_view word) {
    if (m_s.substr(m_i, word.size()) != word) return false;
    m_i += word.size();
    return true;
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // The four hex digits after "\u".
  std::optional<char32_t> hex4() {
    if (m_s.size() - m_i < 4) return std::nullopt;
    char32_t cp = 0;
    for (int k = 0; k < 4; ++k) {
      const int d = hex_digit(m_s[m_i + k]);
      if (d < 0) return std::nullopt;
      cp = cp << 4 | static_cast<char32_t>(d);
    }
    m_i += 4;
    return cp;
  }

  // A string with its escapes decoded into *out; out may be null to check it only. Raw
  // bytes must be UTF-8 and no control character; a surrogate escape must be one of a pair.
  bool string(std::string* out) {
    if (!eat('"')) return false;
    for (;;) {
      if (at_end()) return false;
      const auto c = static_cast<unsigned char>(m_s[m_i]);
      if (c == '"') {
        ++m_i;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const size_t start = m_i;
        if (!base::decode_utf8(m_s, m_i)) return false;
        if (out) out->append(m_s.substr(start, m_i - start));
        continue;
      }
      ++m_i;
      if (c != '\\') {
        if (out) *out += static_cast<char>(c);
        continue;
      }
      if (at_end()) return false;
      const char e = m_s[m_i++];
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          auto cp = hex4();
          if (!cp || (*cp >= 0xDC00 && *cp <= 0xDFFF)) return false;
          if (*cp >= 0xD800 && *cp <= 0xDBFF) {
            if (!literal("\\u")) return false;
            auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
            cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
          }
          if (out) base::append_utf8(*out, *cp);
          continue;
        }
        default: return false;
      }
      if (out) *out += plain;
    }
  }

  // Any valid JSON value, checked and dropped. Iterative, so that no depth overflows the
  // stack: the stack holds one entry per open container (true for an object).
  bool skip_value() {
    std::vector<bool> open;
    for (;;) {
      // A value begins here.
      skip_space();
      if (eat('{')) {
        skip_space();
        if (!eat('}')) {
          open.push_back(true);
          if (!member_name(nullptr)) return false;
          continue;
        }
      } else if (eat('[')) {
        skip_space();
        if (!eat(']')) {
          open.push_back(false);
          continue;
        }
      } else if (!scalar()) {
        return false;
      }
      // After a value: close containers until one goes on with a further element.
      for (;;) {
        if (open.empty()) return true;
        skip_space();
        if (eat(',')) {
          if (open.back()) {
            skip_space();
            if (!member_name(nullptr)) return false;
          }
          break;
        }
        if (!eat(open.back() ? '}' : ']')) return false;
        open.pop_back();
      }
    }
  }

  bool scalar() {
    if (peek('"')) return string(nullptr);
    if (peek('-') || (m_i < m_s.size() && m_s[m_i] >= '0' && m_s[m_i] <= '9')) {
      bool is_integer = false;
      return number(&is_integer);
    }
    return literal("true") || literal("false") || literal("null");
  }

  std::string_view m_s;
  size_t m_i = 0;
};

}  // namespace

std::optional<SharedRecord> record_from_json(std::string_view text) {
  Reader reader(text);
  if (!reader.read()) return std::nullopt;
  if (!reader.v || !reader.user_id || !reader.refresh_token) return std::nullopt;
  if (*reader.v != 1 || !is_valid_user_id(*reader.user_id) ||
      !is_valid_refresh_token(*reader.refresh_token))
    return std::nullopt;
  SharedRecord r;
  r.v = 1;
  r.user_id = std::move(*reader.user_id);
  r.refresh_token = std::move(*reader.refresh_token);
  r.updated_at = reader.updated_at.value_or(0);
  return r;
}

}  // namespace plenwick
