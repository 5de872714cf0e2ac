// The JavaScript quoting of the initialisation scripts. What quote_js_string writes is read
// back by a decoder of the string literal grammar of strict code, written here: it must be
// one literal, hold no line terminator raw, and evaluate to the text (ill-formed UTF-8 as
// one U+FFFD for each byte that starts no well-formed sequence). The main window's script
// holds both globals as such literals.
//
// Input: the start address, "\n", the boot language.

#include "init_scripts.h"
#include "js_quote.h"
#include "oracle.h"

namespace {

int hex(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// Reads one double-quoted literal at s[i] in strict code; advances i past it. The value as
// UTF-8; nullopt on a syntax error or a lone surrogate in the value.
std::optional<std::string> read_literal(std::string_view s, size_t& i) {
  if (i >= s.size() || s[i] != '"') return std::nullopt;
  ++i;
  std::u32string units;  // UTF-16 code units, widened
  auto line_terminator = [](char32_t c) { return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029; };
  for (;;) {
    if (i >= s.size()) return std::nullopt;
    size_t at = i;
    auto c = oracle::utf8_at(s, i);
    if (!c) return std::nullopt;  // the source itself must be text
    if (*c == '"') break;
    if (*c == '\n' || *c == '\r') return std::nullopt;
    if (*c != '\\') {
      if (*c >= 0x10000) units.push_back(0xD800 + ((*c - 0x10000) >> 10)), units.push_back(0xDC00 + ((*c - 0x10000) & 0x3FF));
      else units.push_back(*c);
      continue;
    }
    (void)at;
    auto e = oracle::utf8_at(s, i);
    if (!e) return std::nullopt;
    switch (*e) {
      case 'b': units.push_back(8); break;
      case 't': units.push_back(9); break;
      case 'n': units.push_back(10); break;
      case 'v': units.push_back(11); break;
      case 'f': units.push_back(12); break;
      case 'r': units.push_back(13); break;
      case '0':
        if (i < s.size() && s[i] >= '0' && s[i] <= '9') return std::nullopt;  // legacy octal
        units.push_back(0);
        break;
      case 'x': {
        if (i + 2 > s.size() || hex(s[i]) < 0 || hex(s[i + 1]) < 0) return std::nullopt;
        units.push_back(char32_t(hex(s[i]) * 16 + hex(s[i + 1])));
        i += 2;
        break;
      }
      case 'u': {
        if (i < s.size() && s[i] == '{') {
          ++i;
          uint32_t v = 0;
          size_t digits = 0;
          while (i < s.size() && hex(s[i]) >= 0) {
            v = v * 16 + uint32_t(hex(s[i++]));
            if (v > 0x10FFFF) return std::nullopt;
            ++digits;
          }
          if (!digits || i >= s.size() || s[i] != '}') return std::nullopt;
          ++i;
          if (v >= 0x10000) units.push_back(0xD800 + ((v - 0x10000) >> 10)), units.push_back(0xDC00 + ((v - 0x10000) & 0x3FF));
          else units.push_back(v);
        } else {
          if (i + 4 > s.size()) return std::nullopt;
          uint32_t v = 0;
          for (int k = 0; k < 4; ++k) {
            if (hex(s[i + k]) < 0) return std::nullopt;
            v = v * 16 + uint32_t(hex(s[i + k]));
          }
          i += 4;
          units.push_back(v);
        }
        break;
      }
      case '\r':
        if (i < s.size() && s[i] == '\n') ++i;
        break;  // a line continuation
      default:
        if (*e >= '1' && *e <= '9') return std::nullopt;  // octal and \8 \9: errors in strict code
        if (line_terminator(*e)) break;
        if (*e >= 0x10000) units.push_back(0xD800 + ((*e - 0x10000) >> 10)), units.push_back(0xDC00 + ((*e - 0x10000) & 0x3FF));
        else units.push_back(*e);
    }
  }
  std::string out;
  for (size_t k = 0; k < units.size(); ++k) {
    char32_t u = units[k];
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units.size() && units[k + 1] >= 0xDC00 && units[k + 1] <= 0xDFFF) {
      oracle::put_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[k + 1] - 0xDC00));
      ++k;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      oracle::put_utf8(out, u);
    }
  }
  return out;
}

std::string expected_value(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t at = i;
    if (oracle::utf8_at(text, i)) out.append(text.substr(at, i - at));
    else oracle::put_utf8(out, 0xFFFD), i = at + 1;
  }
  return out;
}

void check_literal(std::string_view literal, std::string_view text) {
  // Nothing that could end the line or steer the rendering stands in it raw.
  for (size_t i = 0; i < literal.size();) {
    auto c = oracle::utf8_at(literal, i);
    if (!c) oracle::fail("the literal is not UTF-8");
    CHECK(*c >= 0x20 && *c != 0x7F && !(*c >= 0x80 && *c < 0xA0) && *c != 0x2028 && *c != 0x2029 &&
          !(*c >= 0x200B && *c <= 0x200F) && !(*c >= 0x202A && *c <= 0x202E) && !(*c >= 0x2066 && *c <= 0x2069) &&
          *c != 0xFEFF && !(*c >= 0xE000 && *c <= 0xF8FF));
  }
  size_t i = 0;
  auto value = read_literal(literal, i);
  if (!value) oracle::fail("the literal does not read in strict code");
  CHECK(i == literal.size());
  if (*value != expected_value(text)) oracle::fail("the literal reads back as another text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  check_literal(shell::quote_js_string(in), in);

  size_t nl = in.find('\n');
  std::string_view url = in.substr(0, nl);
  std::string_view lang = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  const std::string script = shell::main_window_init_script(url, lang);
  constexpr std::string_view first = "window.__VT_PANEL_URL=", second = ";\nwindow.__VT_BOOT_LANG=";
  CHECK(script.starts_with(first));
  std::string_view s = script;
  size_t i = first.size();
  auto u = read_literal(s, i);
  CHECK(u && *u == expected_value(url));
  CHECK(s.substr(i, second.size()) == second);
  i += second.size();
  auto l = read_literal(s, i);
  CHECK(l && *l == expected_value(lang));
  CHECK(s.substr(i, 2) == ";\n");
  return 0;
}
