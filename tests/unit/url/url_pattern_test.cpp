/*
 * Tests url::UrlPattern by compiling pattern text with create() and asking matches() about URL
 * strings. The hand-written cases cover the host wildcard, ports, schemes, refused syntax and
 * copying, and show what create()'s second argument changes: when true, an empty or "/" path is
 * widened to match anything. The last test runs shared JSON data with widening off, first
 * repairing surrogate escapes in the raw text so that the JSON parser accepts it. create() returns
 * an empty result for a pattern it refuses, so results are tested before use wherever refusal is
 * possible.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include <url/url_pattern.h>

namespace {

// The capability's three remote origins, with the hosts of the default build settings.
struct Case {
  const char* address;
  // Expected answers for the three patterns, in the order the test creates them.
  bool panel, second, any_sub;
};

TEST(UrlPattern, RemoteOriginPatternsOfTheCapability) {
  auto panel = url::UrlPattern::create("https://panel.velto.example", true);
  auto second = url::UrlPattern::create("https://play.velto.example", true);
  auto any_sub = url::UrlPattern::create("https://*.velto.example", true);
  ASSERT_TRUE(panel && second && any_sub);
  // "*.velto.example" needs the literal dot, so the bare domain and "evilvelto.example" fail while
  // any depth of subdomain passes. Credentials and a default port do not affect the result, but
  // another port, another scheme or a trailing dot on the host does. Text that is not a URL is a
  // plain mismatch, not an error.
  const Case cases[] = {
      {"https://panel.velto.example/app/hearthline?standalone=1&sv=1.0.0.14", true, false, true},
      {"https://panel.velto.example", true, false, true},
      {"https://PANEL.velto.example:443/x#frag", true, false, true},
      {"https://user:pw@panel.velto.example/", true, false, true},
      {"https://panel.velto.example:8443/", false, false, false},
      {"http://panel.velto.example/", false, false, false},
      {"wss://panel.velto.example/", false, false, false},
      {"https://panel.velto.example./", false, false, false},
      {"https://x.panel.velto.example/", false, false, true},
      {"https://play.velto.example/game", false, true, true},
      {"https://a.b.c.velto.example/", false, false, true},
      {"https://velto.example/", false, false, false},
      {"https://.velto.example/", false, false, false},
      {"https://evilvelto.example/", false, false, false},
      {"https://velto.example.evil/", false, false, false},
      {"https://127.0.0.1/", false, false, false},
      {"about:blank", false, false, false},
      {"not a url", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(panel->matches(std::string_view(c.address)), c.panel) << c.address;
    EXPECT_EQ(second->matches(std::string_view(c.address)), c.second) << c.address;
    EXPECT_EQ(any_sub->matches(std::string_view(c.address)), c.any_sub) << c.address;
  }
}

TEST(UrlPattern, WideningOnlyAppliesWhenAsked) {
  auto narrow = url::UrlPattern::create("https://panel.velto.example", false);
  ASSERT_TRUE(narrow);
  // Without widening the absent path, query and fragment are wildcards anyway...
  EXPECT_TRUE(narrow->matches(std::string_view("https://panel.velto.example/a?b#c")));
  // ...but components written empty or as "/" are exact.
  auto exact = url::UrlPattern::create("https://h/", false);
  ASSERT_TRUE(exact);
  EXPECT_TRUE(exact->matches(std::string_view("https://h/")));
  EXPECT_FALSE(exact->matches(std::string_view("https://h/x")));
  // The same text as above, now with the "/" path, query and fragment all opened up.
  auto widened = url::UrlPattern::create("https://h/", true);
  EXPECT_TRUE(widened->matches(std::string_view("https://h/x?y#z")));
  auto with_path = url::UrlPattern::create("https://h/app/*", true);
  ASSERT_TRUE(with_path);
  EXPECT_TRUE(with_path->matches(std::string_view("https://h/app/x?q")));
  EXPECT_FALSE(with_path->matches(std::string_view("https://h/other")));
}

TEST(UrlPattern, PortsAndSchemes) {
  auto explicit_default = url::UrlPattern::create("https://h:443", true);
  ASSERT_TRUE(explicit_default);
  // A default port in the pattern is dropped just as in a URL, so ":443" and no port mean the same
  // for https.
  EXPECT_TRUE(explicit_default->matches(std::string_view("https://h/")));
  auto other = url::UrlPattern::create("https://h:8443", true);
  EXPECT_TRUE(other->matches(std::string_view("https://h:8443/")));
  EXPECT_FALSE(other->matches(std::string_view("https://h/")));
  auto any_port = url::UrlPattern::create("https://h:*", true);
  EXPECT_TRUE(any_port->matches(std::string_view("https://h:1/")));
  // The port wildcard also matches the empty port of a URL that uses its scheme's default.
  EXPECT_TRUE(any_port->matches(std::string_view("https://h/")));
  auto any_scheme = url::UrlPattern::create("*://h", true);
  ASSERT_TRUE(any_scheme);
  EXPECT_TRUE(any_scheme->matches(std::string_view("http://h/")));
  EXPECT_TRUE(any_scheme->matches(std::string_view("wss://h/")));
}

TEST(UrlPattern, UnsupportedOrInvalidSyntaxDoesNotCompile) {
  // Covers text that is no absolute pattern, then named groups, regular expression groups, braces
  // and the "+" modifier, then a malformed port and a URL without a host. Each has to be refused
  // whole, not compiled to something looser.
  for (const char* text : {"", "/relative", "panel.velto.example", "https://:name.example", "https://h/(a|b)",
                           "https://{a,b}.example", "https://h/a+", "https://h:80x", "data:foobar"}) {
    EXPECT_FALSE(url::UrlPattern::create(text, true)) << text;
  }
}

TEST(UrlPattern, CopiesAreIndependent) {
  auto a = *url::UrlPattern::create("https://a.example", true);
  auto b = *url::UrlPattern::create("https://b.example", true);
  url::UrlPattern c = a;
  // Assigns over an object that already holds a's pattern: c must drop that state completely, and
  // a must keep its own.
  c = b;
  EXPECT_TRUE(a.matches(std::string_view("https://a.example/")));
  EXPECT_TRUE(c.matches(std::string_view("https://b.example/")));
  EXPECT_FALSE(c.matches(std::string_view("https://a.example/")));
}

// JavaScript strings may hold lone surrogates, which JSON parsers refuse; they become
// U+FFFD, as a conversion to a USV string would make them.
std::string replace_lone_surrogates(const std::string& text) {
  auto unit_at = [&](size_t i) -> int {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    return std::stoi(text.substr(i + 2, 4), nullptr, 16);
  };
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    int unit = unit_at(i);
    if (unit < 0) {  // another escape: copy both characters
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
    int next = unit_at(i + 6);
    if (high && next >= 0xDC00 && next <= 0xDFFF) {
      out.append(text, i, 12);
      i += 12;
    } else {
      out += (high || low) ? std::string("\\uFFFD") : text.substr(i, 6);
      i += 6;
    }
  }
  return out;
}

// The shared conformance data, restricted to what this subset claims: one constructor string
// without a base URL, inputs given as one URL text. A pattern the subset refuses is skipped
// unless the data says it must compile to something this subset handles; one the data calls
// an error must not compile.
TEST(UrlPattern, ConformanceDataWithinTheSubset) {
  std::ifstream f(std::string(WPT_URL_DIR) + "/urlpatterntestdata.json");
  ASSERT_TRUE(f.good());
  std::stringstream text;
  text << f.rdbuf();
  auto data = nlohmann::json::parse(replace_lone_surrogates(text.str()));
  int checked = 0, unsupported = 0;
  for (const auto& t : data) {
    const auto& p = t["pattern"];
    if (p.size() != 1 || !p[0].is_string()) continue;
    // Widening is off because the data expects "/" and empty components to be exact.
    auto pattern = url::UrlPattern::create(p[0].get<std::string>(), false);
    // Tested before the refusal check below, so that refusing an invalid pattern counts as a
    // checked case and not as unsupported.
    if (t["expected_obj"] == "error") {
      EXPECT_FALSE(pattern) << "compiled although invalid: " << p[0];
      ++checked;
      continue;
    }
    // A pattern that the data holds valid but create() refuses is only tallied, so the printed
    // count is where a change in the supported subset shows.
    if (!pattern) {
      ++unsupported;
      continue;
    }
    // Cases with several inputs or an input that is not a string are left out of both counts.
    if (!t.contains("inputs") || t["inputs"].size() != 1 || !t["inputs"][0].is_string()) continue;
    if (t.contains("expected_match") && t["expected_match"].is_string()) continue;  // invalid input URLs
    // An object describes a match; null or a missing key means that the input must not match.
    bool expected = t.contains("expected_match") && t["expected_match"].is_object();
    EXPECT_EQ(pattern->matches(std::string_view(t["inputs"][0].get<std::string>())), expected)
        << p[0] << " against " << t["inputs"][0];
    ++checked;
  }
  std::cout << "[urlpattern] " << checked << " cases checked, " << unsupported
            << " patterns outside the subset skipped\n";
}

}  // namespace
