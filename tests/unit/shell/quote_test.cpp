/*
 * Checks the quoting of text as JavaScript string literals and the init scripts built with it. A
 * table fixes the exact output for each class of character, a sweep over the code points looks for
 * raw characters that must not appear, and a round trip through node, where installed, shows that
 * the literals evaluate back to the same text. The last test checks the assignments put in front
 * of the bridge script.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

#include <base/text.h>
#include <framework/json.h>

#include "init_scripts.h"
#include "js_quote.h"

namespace {

std::string utf8(char32_t c) {
  std::string s;
  base::append_utf8(s, c);
  return s;
}

using shell::quote_js_string;

TEST(Quote, EveryRowOfTheTable) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {std::string("\0", 1), R"("\0")"},
      {std::string("a\0b", 3), R"("a\0b")"},
      {std::string("\0" "7", 2), R"("\u{0}7")"},  // not a legacy octal escape
      {"\t", R"("\t")"},
      {"\n", R"("\n")"},
      {"\r", R"("\r")"},
      {"\\", R"("\\")"},
      {"\"", R"("\"")"},
      {"'", R"("'")"},
      {" ", R"(" ")"},
      {"https://h/p?q=\"x\"&b=\\", R"("https://h/p?q=\"x\"&b=\\")"},
      // Cc
      {"\x01", R"("\u{1}")"}, {"\x1b", R"("\u{1b}")"}, {"\x7f", R"("\u{7f}")"}, {utf8(0x85), R"("\u{85}")"},
      {"\x0b", R"("\u{b}")"}, {"\x0c", R"("\u{c}")"},
      // Cf
      {utf8(0x200B), R"("\u{200b}")"}, {utf8(0x200D), R"("\u{200d}")"}, {utf8(0x202E), R"("\u{202e}")"},
      {utf8(0xFEFF), R"("\u{feff}")"}, {utf8(0xE0001), R"("\u{e0001}")"}, {utf8(0x0600), R"("\u{600}")"},
      // Co
      {utf8(0xE000), R"("\u{e000}")"}, {utf8(0xF0000), R"("\u{f0000}")"}, {utf8(0x10FFFD), R"("\u{10fffd}")"},
      // Cn
      {utf8(0x0378), R"("\u{378}")"}, {utf8(0xFFFF), R"("\u{ffff}")"}, {utf8(0x10FFFF), R"("\u{10ffff}")"},
      // Zl, Zp
      {utf8(0x2028), R"("\u{2028}")"}, {utf8(0x2029), R"("\u{2029}")"},
      // Zs other than the space
      {utf8(0xA0), R"("\u{a0}")"}, {utf8(0x3000), R"("\u{3000}")"}, {utf8(0x2009), R"("\u{2009}")"},
      {utf8(0x1680), R"("\u{1680}")"},
      // Grapheme_Extend: Mn, Me and Other_Grapheme_Extend of other categories
      {"e" + utf8(0x0301), R"("e\u{301}")"}, {utf8(0x064B), R"("\u{64b}")"}, {utf8(0x20DD), R"("\u{20dd}")"},
      {utf8(0x09BE), R"("\u{9be}")"}, {utf8(0x0CD6), R"("\u{cd6}")"}, {utf8(0x302F), R"("\u{302f}")"},
      {utf8(0xFF9E), R"("\u{ff9e}")"}, {utf8(0x1D16E), R"("\u{1d16e}")"}, {utf8(0x1F3FB), R"("\u{1f3fb}")"},
      {utf8(0x200C), R"("\u{200c}")"}, {utf8(0xE0020), R"("\u{e0020}")"},
      // Everything else is itself: letters, Persian, symbols, spacing marks outside the list, emoji.
      {"هرثلاین", "\"هرثلاین\""}, {"</script>`${x}`", "\"</script>`${x}`\""},
      {utf8(0x0903), "\"" + utf8(0x0903) + "\""}, {utf8(0x1F600), "\"" + utf8(0x1F600) + "\""},
      {utf8(0xFFFD), "\"" + utf8(0xFFFD) + "\""},
      // Ill-formed UTF-8
      {"a\xff" "b", R"("a\u{fffd}b")"}, {"\xc3", R"("\u{fffd}")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_js_string(c.in), c.out) << ::testing::PrintToString(c.in);
}

TEST(Quote, NoCodePointLeavesAnUnsafeCharacterRaw) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are not scalar values and have no valid UTF-8 form, so they cannot be given as
    // input.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string q = quote_js_string(utf8(c));
    // A raw line feed or carriage return ends a string literal with a syntax error, and before
    // ES2019 so did U+2028 and U+2029.
    for (const auto& raw : {std::string("\n"), std::string("\r"), utf8(0x2028), utf8(0x2029)})
      ASSERT_EQ(q.find(raw), std::string::npos) << std::hex << static_cast<unsigned>(c);
    // Counts as escaped when the output differs from the bare character between two quotes.
    const bool escaped = q != "\"" + utf8(c) + "\"";
    if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
      ASSERT_TRUE(escaped) << static_cast<unsigned>(c);
    }
  }
}

// The literal of every scalar value, and of NUL before each digit, evaluates back to the same
// text in a strict-mode script.
TEST(Quote, RoundTripsThroughJavaScript) {
  // Any non-zero status, including a shell that finds no such command, skips the test instead of
  // failing it.
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  std::string all;
  for (char32_t c = 0; c <= 0x10FFFF; ++c)
    if (c < 0xD800 || c > 0xDFFF) base::append_utf8(all, c);
  // In the first sample NUL is followed by U+0001, so NUL before a digit needs its own: six bytes,
  // with NUL ahead of 0, 9 and the letter a.
  std::vector<std::string> samples = {all, std::string("\0" "0\0" "9\0" "a", 6), "window.x=1;\u2028//", ""};
  // Named for this process: another test run on the machine writes its own.
  const std::string path = ::testing::TempDir() + "quote_roundtrip-" + std::to_string(getpid()) + ".js";
  {
    // The enclosing block closes the stream, which flushes the script to disk before node reads
    // it.
    std::ofstream js(path, std::ios::binary);
    // Strict mode turns a legacy octal escape into a syntax error, so such output would stop the
    // whole script.
    js << "'use strict';\nconst got = [";
    for (const auto& s : samples) js << quote_js_string(s) << ",\n";
    // The wanted texts go through the JSON writer and not the quoter, so a mistake in the quoter
    // cannot cancel itself out.
    js << "];\nconst want = " << fw::Json(samples).dump() << ";\n"
       << "for (let i = 0; i < want.length; i++) if (got[i] !== want[i]) { console.error('mismatch', i); process.exit(1); }\n";
  }
  EXPECT_EQ(std::system(("node " + path).c_str()), 0);
  std::remove(path.c_str());
}

TEST(InitScripts, PreludeThenTheBridgeUnchanged) {
  const std::string main = shell::main_window_init_script("https://h/a\"b\\c", "fa");
  const std::string prelude = "window.__VT_PANEL_URL=\"https://h/a\\\"b\\\\c\";\nwindow.__VT_BOOT_LANG=\"fa\";\n";
  ASSERT_EQ(main.substr(0, prelude.size()), prelude);
  // Whatever follows the prelude is taken as the bridge and serves below as the reference for the
  // other scripts.
  const std::string bridge = main.substr(prelude.size());
  EXPECT_FALSE(bridge.empty());

  // An empty boot language is still assigned, as "", and the assignment is not dropped.
  EXPECT_EQ(shell::main_window_init_script("u", ""), "window.__VT_PANEL_URL=\"u\";\nwindow.__VT_BOOT_LANG=\"\";\n" + bridge);

  const std::string opened = shell::opened_window_init_script("https://p/");
  EXPECT_EQ(opened, "window.__VT_PANEL_URL=\"https://p/\";\n" + bridge);
  // Since opened contains the bridge as well, this also shows that the bridge does not assign the
  // boot language itself.
  EXPECT_EQ(opened.find("__VT_BOOT_LANG="), std::string::npos);
}

}  // namespace
