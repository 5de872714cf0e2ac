/*
 * Checks url::Glob against a table of pattern and text pairs, then against one input built to be
 * costly. A match has to cover the whole text, so a pattern found only at its start, middle or end
 * counts as a mismatch.
 */
#include <gtest/gtest.h>

#include <url/glob.h>

namespace {

TEST(Glob, WholeTextCaseSensitiveWithStars) {
  struct Case {
    const char* glob;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "xmain", false},
      {"velto-battle-*", "velto-battle-", true},
      {"velto-battle-*", "velto-battle-7", true},
      {"velto-battle-*", "velto-battle", false},
      {"velto-battle-*", "VELTO-battle-1", false},
      {"private-*", "private-a-b-c", true},
      {"private-*", "xprivate-a", false},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
      {"a*b*c", "abc", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"*-*", "velto-game", true},
      {"**a", "bba", true},
      {"a?c", "abc", false},  // only "*" is special
      {"a?c", "a?c", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(url::Glob(c.glob).matches(c.text), c.match) << c.glob << " vs " << c.text;
}

TEST(Glob, ManyStarsStayLinear) {
  // None of the 5000 characters is the final 'b', so a matcher that tried every way to split the
  // text among 200 stars would practically never finish.
  std::string glob(200, '*');
  glob += 'b';
  EXPECT_FALSE(url::Glob(glob).matches(std::string(5000, 'a')));
}

}  // namespace
