/*
 * Checks the steps that turn a speak request into spd-say arguments, without starting a program:
 * the factor becomes a rate, the tag a language, and the text is cut and tested for blankness.
 * speaking_arguments then joins rate, language and text in a fixed order. The availability cache
 * is tested apart, with lambdas as probes.
 */
#include <speech/detail/speaking.h>

#include <limits>

#include <gtest/gtest.h>

using namespace shell::detail;

TEST(SpeakingRate, FactorsGiveTheDispatchersRate) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    double factor;
    int rate;
  } cases[] = {
      {0.1, -90}, {0.05, -90}, {0.0, -90}, {-5.0, -90}, {0.5, -50}, {0.875, -13}, {1.0, 0},
      {1.125, 13}, {1.25, 25}, {1.5, 50}, {2.0, 100}, {3.0, 100}, {1e40, 100}, {-1e40, -90},
  };
  // rate_factor narrows to float first, so 1e40, beyond a float's range, becomes infinity and is
  // then held at 100. Between the limits the rate is the distance from 1 in hundredths: 1.125
  // gives 12.5, rounded away from zero to 13.
  for (const auto& c : cases) EXPECT_EQ(speaking_rate(rate_factor(c.factor)), c.rate) << c.factor;
  EXPECT_EQ(rate_factor(1e40), inf);
  EXPECT_EQ(rate_factor(-1e40), -inf);
  // A value that is not a number is out of reach of JSON, but the conversion still holds.
  EXPECT_EQ(speaking_rate(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(SpeakingLanguage, PartBeforeTheFirstSeparator) {
  struct Case {
    const char* tag;
    const char* part;
  } cases[] = {
      {"en-US", "en"}, {"pt_BR", "pt"}, {"de", "de"}, {"", ""}, {"-US", ""}, {"_x", ""},
      {"zh-Hant-TW", "zh"}, {"EN_gb-x", "EN"}, {" fr-FR", " fr"},
  };
  for (const auto& c : cases) EXPECT_EQ(language_part(c.tag), c.part) << c.tag;
}

TEST(SpeakingCut, CountsCodePointsNotBytes) {
  std::string text;
  for (int i = 0; i < 399; ++i) text += "é";  // two bytes each
  text += "😀";                              // four bytes, the 400th character
  text += "ß";                               // the 401st
  // The text is 798 + 4 + 2 = 804 bytes; only the last two, the 401st character, are cut.
  EXPECT_EQ(cut_code_points(text, MAX_SPEAK_CHARS), text.substr(0, text.size() - 2));
  EXPECT_EQ(cut_code_points("short", MAX_SPEAK_CHARS), "short");
  EXPECT_EQ(cut_code_points("", MAX_SPEAK_CHARS), "");
  EXPECT_EQ(cut_code_points(std::string(400, 'a'), MAX_SPEAK_CHARS).size(), 400u);
  EXPECT_EQ(cut_code_points(std::string(401, 'a'), MAX_SPEAK_CHARS).size(), 400u);
}

TEST(SpeakingBlank, WhiteSpaceOnly) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\n\r\v\f"));
  EXPECT_TRUE(is_blank("\u00a0\u2003\u3000\u2028"));
  EXPECT_FALSE(is_blank("  a  "));
  EXPECT_FALSE(is_blank("\u200b"));  // zero width space is not White_Space
  EXPECT_TRUE(is_blank(cut_code_points(std::string(400, ' ') + "a", MAX_SPEAK_CHARS)));
}

TEST(SpeakingArguments, OrderWithAndWithoutLanguage) {
  using V = std::vector<std::string>;
  EXPECT_EQ(speaking_arguments("hi", std::nullopt, 1.0f), (V{"spd-say", "-r", "0", "--", "hi"}));
  EXPECT_EQ(speaking_arguments("-x", std::string("en-GB"), 0.5f), (V{"spd-say", "-r", "-50", "-l", "en", "--", "-x"}));
  EXPECT_EQ(speaking_arguments(" a ", std::string(""), 2.0f), (V{"spd-say", "-r", "100", "-l", "", "--", " a "}));
}

TEST(SpeechAvailability, ProbesOnceAndKeepsTheAnswer) {
  SpeechAvailability cache;
  int probes = 0;
  EXPECT_FALSE(answer_available(cache, [&] { return ++probes, false; }));
  // This probe would say true; the kept false and the count of 1 show that it was not run. A false
  // answer is cached just like a true one.
  EXPECT_FALSE(answer_available(cache, [&] { return ++probes, true; }));
  EXPECT_EQ(probes, 1);

  SpeechAvailability other;
  EXPECT_TRUE(answer_available(other, [] { return true; }));
  EXPECT_TRUE(answer_available(other, [] { return false; }));
}
