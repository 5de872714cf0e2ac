/*
 * Checks the window title and the boot language that the shell derives from four environment
 * variables, by changing the real process environment for each row and then asking both functions.
 * A row describes all four variables, so nothing carries over from the row before, and the fixture
 * clears them after its test. The Persian check at the end is fed tags directly, without the
 * environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "locale_rules.h"

namespace {

struct Env {
  std::optional<std::string> language, lc_all, lc_messages, lang;
};

// nullopt removes a variable while "" sets it to nothing, and the rows treat these as two
// different inputs.
void apply(const Env& env) {
  auto set = [](const char* name, const std::optional<std::string>& value) {
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  };
  set("LANGUAGE", env.language);
  set("LC_ALL", env.lc_all);
  set("LC_MESSAGES", env.lc_messages);
  set("LANG", env.lang);
}

class Locale : public ::testing::Test {
 protected:
  // An Env of four nullopts unsets all four, so later tests in the process don't read the last
  // row.
  void TearDown() override { apply({}); }
};

const std::string FA(shell::PERSIAN_TITLE);
const std::string EN(shell::ENGLISH_TITLE);

TEST_F(Locale, TitleAndBootLanguageFollowTheirOwnRules) {
  struct Case {
    Env env;
    std::string title, boot;
  };
  const std::nullopt_t none = std::nullopt;
  // In the row "en:fa" with LANG fa_IR.UTF-8 the title is English but the boot language is "fa":
  // the LANGUAGE list steers the title alone. A LANG of C or POSIX makes the title ignore that
  // list. Each non-empty boot value here is two bytes long, so pes_IR has a Persian title and an
  // empty boot language.
  const Case cases[] = {
      {{none, none, none, "fa_IR.UTF-8"}, FA, "fa"},
      {{"fa", none, none, "en_US.UTF-8"}, FA, "en"},
      {{"en:fa", none, none, "fa_IR.UTF-8"}, EN, "fa"},
      {{":fa:en", none, none, "en_US"}, FA, "en"},
      {{" : fa :en", none, none, "en_US"}, FA, "en"},
      {{"fa", none, none, none}, EN, ""},
      {{"fa", none, none, "C.UTF-8"}, EN, ""},
      {{"fa", none, none, "C"}, EN, ""},
      {{"fa", none, none, "POSIX"}, EN, ""},
      {{"fa", none, none, "c.UTF-8"}, FA, ""},  // lower-case c is not the C locale
      {{none, "en_US.UTF-8", "fa_IR", none}, EN, "en"},
      {{none, "", none, "fa_IR"}, FA, "fa"},
      {{none, "  ", none, "fa_IR"}, FA, "  "},
      {{none, " ", none, "fa_IR"}, FA, "fa"},
      {{none, " fa_IR", none, none}, FA, ""},
      {{none, none, none, "FA"}, FA, "fa"},
      {{none, none, none, "pes_IR"}, FA, ""},
      {{none, none, none, "prs_AF"}, FA, ""},
      {{none, none, none, "fa@latin"}, FA, "fa"},
      {{none, none, none, "fa-IR"}, FA, "fa"},
      {{none, none, none, "fa.UTF-8"}, FA, "fa"},
      {{none, none, none, "\xc3\x91"}, EN, "\xc3\xb1"},  // Ñ lowers to ñ, two bytes
      {{none, none, none, "_IR"}, EN, ""},
      {{none, "\xff\xfe", none, "fa_IR"}, FA, "fa"},  // not UTF-8: as if unset
      {{"\xff", none, none, "fa_IR"}, FA, "fa"},
      {{none, none, none, "\t fa_IR \n"}, FA, ""},
      {{"\xe3\x80\x80" "fa", none, none, "en_US"}, FA, "en"},  // U+3000 trims
      {{none, none, none, none}, EN, ""},
  };
  for (const auto& c : cases) {
    apply(c.env);
    const std::string where = "LANGUAGE=" + c.env.language.value_or("<unset>") +
                              " LC_ALL=" + c.env.lc_all.value_or("<unset>") +
                              " LC_MESSAGES=" + c.env.lc_messages.value_or("<unset>") +
                              " LANG=" + c.env.lang.value_or("<unset>");
    EXPECT_EQ(shell::localized_title(), c.title) << where;
    EXPECT_EQ(shell::boot_language(), c.boot) << where;
  }
}

// The language part is compared whole, ignoring case and outer blanks: "fas" passes, while "far",
// "f" and "fa" followed by a non-ASCII letter fail.
TEST(PersianLocale, LanguagePartAgainstTheFiveCodes) {
  for (const char* tag : {"fa", "FA", "fas", "per", "Pes", "prs", " fa_IR ", "fa.UTF-8", "fa@x", "fa-AF"})
    EXPECT_TRUE(shell::is_persian_locale(tag)) << tag;
  for (const char* tag : {"", "  ", "en", "_fa", "far", "f", "persian", "fa\xc3\xa1", "c"})
    EXPECT_FALSE(shell::is_persian_locale(tag)) << tag;
}

}  // namespace
