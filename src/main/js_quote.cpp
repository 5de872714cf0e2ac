#include "js_quote.h"

#include <cstdio>

#include <glib.h>

#include <base/text.h>

namespace shell {

namespace {

// Other_Grapheme_Extend of Unicode 15.0 (the version of GLib 2.74's character tables, which
// give the general categories below), plus the emoji modifiers that Unicode 16 added to it.
constexpr std::pair<char32_t, char32_t> OTHER_GRAPHEME_EXTEND[] = {
    {0x09BE, 0x09BE}, {0x09D7, 0x09D7}, {0x0B3E, 0x0B3E}, {0x0B57, 0x0B57}, {0x0BBE, 0x0BBE},
    {0x0BD7, 0x0BD7}, {0x0CC2, 0x0CC2}, {0x0CD5, 0x0CD6}, {0x0D3E, 0x0D3E}, {0x0D57, 0x0D57},
    {0x0DCF, 0x0DCF}, {0x0DDF, 0x0DDF}, {0x1B35, 0x1B35}, {0x200C, 0x200C}, {0x302E, 0x302F},
    {0xFF9E, 0xFF9F}, {0x1133E, 0x1133E}, {0x11357, 0x11357}, {0x114B0, 0x114B0},
    {0x114BD, 0x114BD}, {0x115AF, 0x115AF}, {0x11930, 0x11930}, {0x1D165, 0x1D165},
    {0x1D16E, 0x1D172}, {0x1F3FB, 0x1F3FF}, {0xE0020, 0xE007F},
};

bool is_other_grapheme_extend(char32_t c) {
  for (auto [first, last] : OTHER_GRAPHEME_EXTEND)
    if (c >= first && c <= last) return true;
  return false;
}

// Grapheme_Extend, or a general category that must not appear raw in a literal.
bool needs_code_point_escape(char32_t c) {
  if (c == U' ') return false;
  switch (g_unichar_type(static_cast<gunichar>(c))) {
    case G_UNICODE_NON_SPACING_MARK:   // Mn
    case G_UNICODE_ENCLOSING_MARK:     // Me
    case G_UNICODE_CONTROL:            // Cc
    case G_UNICODE_FORMAT:             // Cf
    case G_UNICODE_SURROGATE:          // Cs
    case G_UNICODE_PRIVATE_USE:        // Co
    case G_UNICODE_UNASSIGNED:         // Cn
    case G_UNICODE_LINE_SEPARATOR:     // Zl
    case G_UNICODE_PARAGRAPH_SEPARATOR:  // Zp
    case G_UNICODE_SPACE_SEPARATOR:    // Zs
      return true;
    default:
      return is_other_grapheme_extend(c);
  }
}

void append_code_point_escape(std::string& out, char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
  out += buf;
}

}  // namespace

std::string quote_js_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    auto decoded = base::decode_utf8(text, i);
    if (!decoded) {
      ++i;
      append_code_point_escape(out, 0xFFFD);
      continue;
    }
    const char32_t c = *decoded;
    switch (c) {
      case 0:
        // "\0" before a digit would read as a legacy octal escape (a syntax error in strict code).
        if (i < text.size() && text[i] >= '0' && text[i] <= '9')
          append_code_point_escape(out, 0);
        else
          out += "\\0";
        break;
      case U'\t': out += "\\t"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      default:
        if (needs_code_point_escape(c))
          append_code_point_escape(out, c);
        else
          base::append_utf8(out, c);
    }
  }
  out += '"';
  return out;
}

}  // namespace shell
