#pragma once
// Plain readings that the fuzz targets hold the program's readers against. Written from the
// rules, not from the readers, and kept simple rather than fast.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oracle {

// Ends the run with a message that libFuzzer shows beside the reproducer.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "oracle: %s\n", what);
  std::abort();
}
#define CHECK(cond) \
  do {              \
    if (!(cond)) ::oracle::fail(#cond); \
  } while (0)

// One scalar value of well-formed UTF-8 at s[i], or nullopt (i unchanged).
inline std::optional<char32_t> utf8_at(std::string_view s, size_t& i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  size_t n = s.size() - i;
  unsigned c = b(i);
  if (c < 0x80) return ++i, c;
  if (c >= 0xC2 && c <= 0xDF && n >= 2 && (b(i + 1) & 0xC0) == 0x80) {
    char32_t v = (c & 0x1F) << 6 | (b(i + 1) & 0x3F);
    return i += 2, v;
  }
  if (c >= 0xE0 && c <= 0xEF && n >= 3 && (b(i + 1) & 0xC0) == 0x80 && (b(i + 2) & 0xC0) == 0x80) {
    char32_t v = (c & 0x0F) << 12 | (b(i + 1) & 0x3F) << 6 | (b(i + 2) & 0x3F);
    if (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
    return i += 3, v;
  }
  if (c >= 0xF0 && c <= 0xF4 && n >= 4 && (b(i + 1) & 0xC0) == 0x80 && (b(i + 2) & 0xC0) == 0x80 &&
      (b(i + 3) & 0xC0) == 0x80) {
    char32_t v = (c & 0x07) << 18 | (b(i + 1) & 0x3F) << 12 | (b(i + 2) & 0x3F) << 6 | (b(i + 3) & 0x3F);
    if (v < 0x10000 || v > 0x10FFFF) return std::nullopt;
    return i += 4, v;
  }
  return std::nullopt;
}

inline bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();)
    if (!utf8_at(s, i)) return false;
  return true;
}

inline void put_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | c >> 6), out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | c >> 12), out += char(0x80 | (c >> 6 & 0x3F)), out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | c >> 18), out += char(0x80 | (c >> 12 & 0x3F)), out += char(0x80 | (c >> 6 & 0x3F)),
        out += char(0x80 | (c & 0x3F));
  }
}

// Unicode's White_Space property (PropList.txt).
inline bool white_space(char32_t c) {
  static constexpr char32_t list[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                      0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                      0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t w : list)
    if (c == w) return true;
  return false;
}

// Whole-text glob: "*" any run (none included), anything else itself. Dynamic programming
// over (pattern, text) prefixes; min_first is the least length of the first "*"'s run.
inline bool glob(std::string_view p, std::string_view t, size_t min_first = 0) {
  // at[j]: pattern prefix matches t[0..j)
  std::vector<char> at(t.size() + 1, 0), next(t.size() + 1);
  at[0] = 1;
  bool first_star = true;
  for (char c : p) {
    std::fill(next.begin(), next.end(), 0);
    if (c == '*') {
      size_t least = first_star ? min_first : 0;
      first_star = false;
      for (size_t j = 0; j <= t.size(); ++j)
        if (at[j])
          for (size_t k = j + least; k <= t.size(); ++k) next[k] = 1;
    } else {
      for (size_t j = 0; j < t.size(); ++j)
        if (at[j] && t[j] == c) next[j + 1] = 1;
    }
    at.swap(next);
  }
  return at[t.size()];
}

// ---- JSON (RFC 8259), with strings required to be Unicode text: a "\u" escape of a
// surrogate must form a pair, as the JSON library requires.
struct JsonNumber {
  std::string text;
  bool integer = false;      // no fraction, no exponent
  bool fits_i64 = false;     // an integer within the signed 64-bit range
  int64_t value = 0;
};

struct JsonScalar {
  enum Kind { Null, Bool, Number, String, Object, Array } kind = Null;
  JsonNumber number;
  std::string string;
};

class Json {
 public:
  explicit Json(std::string_view s) : m_s(s) {}

  void ws() {
    while (m_i < m_s.size() && (m_s[m_i] == ' ' || m_s[m_i] == '\t' || m_s[m_i] == '\n' || m_s[m_i] == '\r')) ++m_i;
  }
  bool at_end() const { return m_i == m_s.size(); }
  bool eat(char c) {
    if (m_i < m_s.size() && m_s[m_i] == c) return ++m_i, true;
    return false;
  }
  char peek() const { return m_i < m_s.size() ? m_s[m_i] : '\0'; }

  std::optional<std::string> string() {
    if (!eat('"')) return std::nullopt;
    std::string out;
    while (m_i < m_s.size()) {
      unsigned char c = static_cast<unsigned char>(m_s[m_i]);
      if (c == '"') return ++m_i, out;
      if (c < 0x20) return std::nullopt;
      if (c == '\\') {
        ++m_i;
        if (m_i >= m_s.size()) return std::nullopt;
        char e = m_s[m_i++];
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            auto u = hex4();
            if (!u) return std::nullopt;
            char32_t cp = *u;
            if (cp >= 0xDC00 && cp <= 0xDFFF) return std::nullopt;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (!eat('\\') || !eat('u')) return std::nullopt;
              auto lo = hex4();
              if (!lo || *lo < 0xDC00 || *lo > 0xDFFF) return std::nullopt;
              cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
            }
            put_utf8(out, cp);
            break;
          }
          default: return std::nullopt;
        }
        continue;
      }
      size_t j = m_i;
      if (!utf8_at(m_s, j)) return std::nullopt;
      out.append(m_s.substr(m_i, j - m_i));
      m_i = j;
    }
    return std::nullopt;
  }

  std::optional<JsonNumber> number() {
    size_t start = m_i;
    JsonNumber n;
    bool negative = eat('-');
    auto digit = [&] { return m_i < m_s.size() && m_s[m_i] >= '0' && m_s[m_i] <= '9'; };
    if (!digit()) return std::nullopt;
    // The magnitude, saturated past 2^64.
    unsigned __int128 mag = 0;
    if (m_s[m_i] == '0') {
      ++m_i;
    } else {
      while (digit()) {
        if (mag <= (unsigned __int128)1 << 70) mag = mag * 10 + unsigned(m_s[m_i] - '0');
        ++m_i;
      }
    }
    n.integer = true;
    if (eat('.')) {
      n.integer = false;
      if (!digit()) return std::nullopt;
      while (digit()) ++m_i;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++m_i;
      n.integer = false;
      if (!eat('+')) eat('-');
      if (!digit()) return std::nullopt;
      while (digit()) ++m_i;
    }
    if (n.integer) {
      const unsigned __int128 lim = (unsigned __int128)1 << 63;
      if (negative ? mag <= lim : mag < lim) {
        n.fits_i64 = true;
        n.value = negative ? int64_t(-(__int128)mag) : int64_t(mag);
      }
    }
    n.text = std::string(m_s.substr(start, m_i - start));
    return n;
  }

  bool literal(std::string_view word) {
    if (m_s.substr(m_i, word.size()) != word) return false;
    m_i += word.size();
    return true;
  }

  // A scalar, or the kind of a container whose whole value it then skips (validated).
  std::optional<JsonScalar> value() {
    JsonScalar v;
    char c = peek();
    if (c == '{' || c == '[') {
      v.kind = c == '{' ? JsonScalar::Object : JsonScalar::Array;
      if (!skip_container()) return std::nullopt;
      return v;
    }
    if (c == '"') {
      auto s = string();
      if (!s) return std::nullopt;
      v.kind = JsonScalar::String;
      v.string = std::move(*s);
      return v;
    }
    if (literal("true") || literal("false")) return v.kind = JsonScalar::Bool, v;
    if (literal("null")) return v;
    auto n = number();
    if (!n) return std::nullopt;
    v.kind = JsonScalar::Number;
    v.number = std::move(*n);
    return v;
  }

  // One whole object or array, nested to any depth, without recursion.
  bool skip_container() {
    std::vector<char> open;  // '{' or '['
    auto element_start = [&]() -> int {  // 1: scalar read, 2: container opened, 0: error
      ws();
      char c = peek();
      if (c == '{' || c == '[') return open.push_back(c), ++m_i, 2;
      if (c == '"') return string() ? 1 : 0;
      if (literal("true") || literal("false") || literal("null")) return 1;
      return number() ? 1 : 0;
    };
    if (peek() != '{' && peek() != '[') return false;
    open.push_back(peek());
    ++m_i;
    bool first = true;  // just after an opening bracket
    while (!open.empty()) {
      ws();
      char close = open.back() == '{' ? '}' : ']';
      if (eat(close)) {
        open.pop_back();
        first = false;
        continue;
      }
      if (!first && !eat(',')) return false;
      ws();
      if (open.back() == '{') {
        if (!string()) return false;
        ws();
        if (!eat(':')) return false;
      }
      int r = element_start();
      if (r == 0) return false;
      first = r == 2;
    }
    return true;
  }

  std::string_view m_s;
  size_t m_i = 0;

 private:
  std::optional<char32_t> hex4() {
    if (m_i + 4 > m_s.size()) return std::nullopt;
    char32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = m_s[m_i++];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return std::nullopt;
      v = v << 4 | char32_t(d);
    }
    return v;
  }
};

// The JSON library takes a NUL byte as the end of its input, so it reads what stands before
// the first one and ignores the rest. The part it reads, for the checks that must allow it.
inline std::string_view before_nul(std::string_view s) { return s.substr(0, s.find('\0')); }

// True when the text is one JSON value with only JSON white space around it.
inline bool is_json_text(std::string_view s) {
  Json j(s);
  j.ws();
  if (!j.value()) return false;
  j.ws();
  return j.at_end();
}

}  // namespace oracle
