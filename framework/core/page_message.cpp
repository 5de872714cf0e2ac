#include <framework/detail/page_message.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

namespace fw::detail {
namespace {

constexpr std::string_view TOO_DEEP = "nested too deeply";
constexpr std::string_view TOO_MANY_KEYS = "too many keys in one object";

// Builds the value from nlohmann's parse events, within the bounds. `offset` is the depth at
// which the parsed text sits in the whole message, so that a slice read on its own meets the
// same bounds as in place. A container nested too deeply is skipped whole and a key beyond
// the limit is skipped with its value; the bounds are still checked inside what is skipped,
// and the last bound met is the refusal. (nlohmann's own callback parser does this too, but
// at the end of every object it scans the whole parent: n empty objects cost n^2.)
class BoundedBuilder {
 public:
  explicit BoundedBuilder(int offset) : m_offset(offset) {}

  Json result;
  std::string_view refusal;

  bool null() { return add(nullptr); }
  bool boolean(bool v) { return add(v); }
  bool number_integer(Json::number_integer_t v) { return add(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return add(v); }
  bool number_float(Json::number_float_t v, const std::string&) { return add(v); }
  bool string(std::string& v) { return add(std::move(v)); }
  bool binary(Json::binary_t& v) { return add(std::move(v)); }

  bool start_object(size_t) { return open(Json::value_t::object); }
  bool start_array(size_t) { return open(Json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    Frame& f = m_stack.back();
    m_key_kept = int(m_stack.size()) - 1 + m_offset > MAX_NESTING || ++f.keys <= MAX_KEYS_PER_OBJECT;
    if (!m_key_kept) refusal = TOO_MANY_KEYS;
    m_key = std::move(k);
    return true;
  }

  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  struct Frame {
    Json* value;  // null inside a skipped container
    size_t keys = 0;
    // The ordered object finds a key by looking at each in turn; past a few keys, an index
    // of their places keeps a key's insertion constant.
    std::unique_ptr<std::unordered_map<std::string, size_t>> places;
  };

  static constexpr size_t INDEXED_FROM = 16;

  Json* member(Frame& f) {
    auto& object = f.value->get_ref<Json::object_t&>();
    if (!f.places) {
      if (object.size() < INDEXED_FROM) return &object[m_key];
      f.places = std::make_unique<std::unordered_map<std::string, size_t>>();
      for (size_t i = 0; i < object.size(); ++i) f.places->emplace(object.begin()[i].first, i);
    }
    auto [at, added] = f.places->try_emplace(m_key, object.size());
    if (!added) return &object.begin()[at->second].second;
    return &object.emplace_back(std::move(m_key), nullptr).second;
  }

  // Where the next value goes: null when it is skipped.
  Json* slot() {
    if (m_stack.empty()) return &result;
    Json* parent = m_stack.back().value;
    if (!parent) return nullptr;
    if (parent->is_array()) return &parent->get_ref<Json::array_t&>().emplace_back();
    if (!m_key_kept) return nullptr;
    return member(m_stack.back());  // a repeated key keeps its place and takes the new value
  }

  template <class V>
  bool add(V&& v) {
    if (Json* s = slot()) *s = Json(std::forward<V>(v));
    return true;
  }

  bool open(Json::value_t type) {
    Json* s = nullptr;
    if (int(m_stack.size()) + m_offset > MAX_NESTING) refusal = TOO_DEEP;  // nothing deep is ever built
    else if ((s = slot())) *s = Json(type);
    m_stack.push_back({s});
    return true;
  }

  bool close() {
    m_stack.pop_back();
    return true;
  }

  int m_offset;
  std::vector<Frame> m_stack;
  std::string m_key;
  bool m_key_kept = true;
};

// ---------------------------------------------------------------------------------------
// The quick reader.

constexpr uint64_t ONES = 0x0101010101010101ull;
constexpr uint64_t HIGHS = 0x8080808080808080ull;

bool block_is_plain(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  auto has_zero = [](uint64_t v) { return (v - ONES) & ~v & HIGHS; };
  uint64_t below_space = (x - 0x20 * ONES) & ~x & HIGHS;
  return ((x & HIGHS) | below_space | has_zero(x ^ ('"' * ONES)) | has_zero(x ^ ('\\' * ONES))) == 0;
}

bool is_plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// Past the run of plain ASCII that starts at p.
const char* skip_plain(const char* p, const char* end) {
  for (;;) {
    while (end - p >= 8 && block_is_plain(p)) p += 8;
    const char* stop = end - p < 8 ? end : p + 8;
    while (p < stop && is_plain(static_cast<unsigned char>(*p))) ++p;
    if (p < stop || p == end) return p;
  }
}

// The length of the well-formed UTF-8 sequence at p (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0.
size_t utf8_length(const unsigned char* p, const unsigned char* end) {
  auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return p + i < end && p[i] >= lo && p[i] <= hi;
  };
  unsigned char c = p[0];
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit written by the escape at text[at] (a backslash, "u", four hex digits), if any.
std::optional<uint32_t> unicode_escape(std::string_view text, size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  uint32_t unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    int v = hex_value(text[i]);
    if (v < 0) return std::nullopt;
    unit = unit << 4 | uint32_t(v);
  }
  return unit;
}

bool is_high_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// A page's string may hold a lone surrogate, which JSON.stringify writes as an escape and
// nlohmann refuses. The engine itself writes one as U+FFFD when it turns a string into
// UTF-8, so both readers read an escaped lone surrogate as the escape of U+FFFD. The text
// with those escapes replaced, or nullopt when it has none.
std::optional<std::string> replace_lone_surrogates(std::string_view text) {
  std::string out;
  size_t copied = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '"') {
      in_string = !in_string;
      ++i;
      continue;
    }
    if (!in_string || c != '\\') {
      ++i;
      continue;
    }
    auto unit = unicode_escape(text, i);
    if (!unit || !(is_high_surrogate(*unit) || is_low_surrogate(*unit))) {
      i += 2;  // any other escape, the escaped character included
      continue;
    }
    if (is_high_surrogate(*unit)) {
      auto next = unicode_escape(text, i + 6);
      if (next && is_low_surrogate(*next)) {
        i += 12;
        continue;
      }
    }
    out.append(text.substr(copied, i - copied));
    out += "\\ufffd";
    i += 6;
    copied = i;
  }
  if (copied == 0) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp >= 0x10000) {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// nlohmann's parser under the guard, reading escaped lone surrogates as U+FFFD. With
// `refusal`, what the guard cut is said there; without, a cut counts as unreadable.
Json parse_guarded(std::string_view text, int offset, std::string_view* refusal = nullptr) {
  auto once = [&](std::string_view t) {
    BoundedBuilder builder(offset);
    if (!Json::sax_parse(t.begin(), t.end(), &builder)) return Json(Json::value_t::discarded);
    if (refusal) *refusal = builder.refusal;
    else if (!builder.refusal.empty()) return Json(Json::value_t::discarded);
    return std::move(builder.result);
  };
  Json v = once(text);
  if (v.is_discarded())
    if (auto repaired = replace_lone_surrogates(text)) v = once(*repaired);
  return v;
}

// Every method returns false to decline: the text is not in the page API's form, or it is
// something this reader leaves to the general one (white space, anything beyond the bounds).
class QuickReader {
 public:
  explicit QuickReader(std::string_view text) : m_p(text.data()), m_end(text.data() + text.size()) {}

  bool at_end() const { return m_p == m_end; }

  bool literal(std::string_view s) {
    if (size_t(m_end - m_p) < s.size() || std::memcmp(m_p, s.data(), s.size()) != 0) return false;
    m_p += s.size();
    return true;
  }

  bool string(std::string& out) {
    if (!literal("\"")) return false;
    out.clear();
    for (;;) {
      const char* run = m_p;
      m_p = skip_plain(m_p, m_end);
      out.append(run, m_p);
      if (m_p == m_end) return false;
      unsigned char c = static_cast<unsigned char>(*m_p);
      if (c == '"') {
        ++m_p;
        return true;
      }
      if (c == '\\') {
        if (!escape(out)) return false;
      } else if (c >= 0x80) {
        size_t n = utf8_length(reinterpret_cast<const unsigned char*>(m_p), reinterpret_cast<const unsigned char*>(m_end));
        if (n == 0) return false;
        out.append(m_p, n);
        m_p += n;
      } else {
        return false;  // a control character
      }
    }
  }

  // A value at `depth` in the message: strings and literals here, anything else through
  // nlohmann's parser on the value's own text.
  bool value(Json& out, int depth) {
    if (m_p == m_end) return false;
    if (*m_p == '"') {
      std::string s;
      if (!string(s)) return false;
      out = std::move(s);
      return true;
    }
    if (literal("null")) {
      out = nullptr;
      return true;
    }
    if (literal("true")) {
      out = true;
      return true;
    }
    if (literal("false")) {
      out = false;
      return true;
    }
    // Past those, only a number or a container is left. Anything else is declined: the
    // parser reads the slice as a text of its own, and would skip a byte-order mark in front
    // of it that in place is an error.
    char c = *m_p;
    if (c != '{' && c != '[' && c != '-' && !(c >= '0' && c <= '9')) return false;
    const char* start = m_p;
    if (!skip_value()) return false;
    out = parse_guarded(std::string_view(start, size_t(m_p - start)), depth);
    return !out.is_discarded();
  }

  // The argument object, at depth 1; its members' values sit at depth 2.
  bool arguments(Json& out) {
    if (m_p == m_end || *m_p != '{') return value(out, 1);
    ++m_p;
    out = Json::object();
    if (literal("}")) return true;
    std::string key;
    for (size_t keys = 1;; ++keys) {
      if (keys > MAX_KEYS_PER_OBJECT) return false;
      Json member;
      if (!string(key) || !literal(":") || !value(member, 2)) return false;
      out[key] = std::move(member);  // a repeated key keeps its place and takes the new value
      if (literal("}")) return true;
      if (!literal(",")) return false;
    }
  }

 private:
  bool escape(std::string& out) {
    if (m_end - m_p < 2) return false;
    char e = m_p[1];
    m_p += 2;
    switch (e) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    std::string_view rest(m_p - 2, size_t(m_end - m_p) + 2);
    auto unit = unicode_escape(rest, 0);
    if (!unit) return false;
    m_p += 4;
    uint32_t cp = *unit;
    if (is_high_surrogate(cp)) {
      auto low = unicode_escape(rest, 6);
      if (low && is_low_surrogate(*low)) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
        m_p += 6;
      } else {
        cp = 0xFFFD;
      }
    } else if (is_low_surrogate(cp)) {
      cp = 0xFFFD;
    }
    append_utf8(out, cp);
    return true;
  }

  // Past one container or scalar, without reading it; the parser checks it afterwards.
  bool skip_value() {
    const char* p = m_p;
    if (*p != '{' && *p != '[') {
      while (p < m_end && !std::strchr(",}] \t\r\n", *p)) ++p;
      if (p == m_p) return false;
      m_p = p;
      return true;
    }
    int depth = 0;
    for (; p < m_end; ++p) {
      char c = *p;
      if (c == '"') {
        for (++p; p < m_end && *p != '"'; ++p)
          if (*p == '\\') ++p;
        if (p >= m_end) return false;
      } else if (c == '{' || c == '[') {
        if (++depth > MAX_NESTING) return false;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) {
          m_p = p + 1;
          return true;
        }
      }
    }
    return false;
  }

  const char* m_p;
  const char* m_end;
};

}  // namespace

std::optional<PageMessage> read_page_message_quick(std::string_view text) {
  QuickReader r(text);
  PageMessage m;
  std::string key;
  if (!r.literal(R"({"cmd":)") || !r.string(m.cmd) || !r.literal(R"(,"key":)") || !r.string(key))
    return std::nullopt;
  m.key = std::move(key);
  if (r.literal(R"(,"args":)")) {
    m.body = PageMessage::Body::Args;
    if (!r.arguments(m.args)) return std::nullopt;
  } else if (r.literal(R"(,"raw":)")) {
    m.body = PageMessage::Body::Raw;
    if (!r.string(m.raw)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!r.literal("}") || !r.at_end()) return std::nullopt;
  return m;
}

ReadOutcome read_page_message_general(std::string_view text) {
  std::string_view refusal;
  Json msg = parse_guarded(text, 0, &refusal);
  if (msg.is_discarded() || !msg.is_object()) return {std::nullopt, "not a JSON object"};
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) return {std::nullopt, "no command name"};

  PageMessage m;
  m.cmd = std::move(cmd->get_ref<std::string&>());
  if (auto key = msg.find("key"); key != msg.end() && key->is_string()) m.key = std::move(key->get_ref<std::string&>());
  m.refusal = refusal;
  if (auto raw = msg.find("raw"); raw != msg.end()) {
    if (raw->is_string()) {
      m.body = PageMessage::Body::Raw;
      m.raw = std::move(raw->get_ref<std::string&>());
    } else {
      m.body = PageMessage::Body::BadRaw;
    }
  } else if (auto args = msg.find("args"); args != msg.end()) {
    m.body = PageMessage::Body::Args;
    m.args = std::move(*args);
  }
  return {std::move(m), nullptr};
}

ReadOutcome read_page_message(std::string_view text) {
  if (auto m = read_page_message_quick(text)) return {std::move(m), nullptr};
  return read_page_message_general(text);
}

}  // namespace fw::detail
