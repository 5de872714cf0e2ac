/*
 * Pins the exact text of the session hand-off link and of its two helpers, one encoding a query
 * value and one reducing an address to its local part.
 */
#include <plenwick/handoff_url.h>

#include <gtest/gtest.h>

#include <plenwick/net.h>

using namespace plenwick;

TEST(PercentEncodeStrict, Examples) {
  // The explicit length 3 keeps the leading NUL, which would otherwise end the string.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"~._-", "~._-"}, {"a b/\xC3\xA9", "a%20b%2F%C3%A9"}, {"A+B=C", "A%2BB%3DC"},
      {"Az09", "Az09"}, {std::string("\0\x7f\xff", 3), "%00%7F%FF"}, {"%", "%25"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_encode_strict(in), out) << in;
}

TEST(UrlPathPart, Examples) {
  // The host ends at the first slash, ? or #, so "?next=/a" stays whole, and repeated leading
  // slashes shrink to one.
  const std::pair<std::string, std::string> cases[] = {
      {"https://h.example/app/x?standalone=1", "/app/x?standalone=1"},
      {"h.example?q", "/?q"},
      {"https://h.example", "/"},
      {"https://h.example//a", "/a"},
      {"https://h.example///a", "/a"},
      {"https://h.example#f", "/#f"},
      {" \t\xC2\xA0https://h.example/app/x?standalone=1\n ", "/app/x?standalone=1"},
      {"https://h.example?next=/a", "/?next=/a"},
      {"https://user:pw@h.example:8443/p", "/p"},
      {"/path", "/path"},
      {"mailto:x", "/"},
      {"", "/"},
      {"//", "/"},
      {"https://h.example/a://b/c", "/a://b/c"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(url_path_part(in), out) << in;
}

TEST(SessionHandoffUrl, Form) {
  const std::string url = session_handoff_url("tk+1/=", "/app/hearthline?standalone=1&sv=1.0.0.14");
  // The & inside the next path becomes %26, so sv stays part of next.
  EXPECT_EQ(url, std::string(API_BASE) + "/api/sso/session?ticket=tk%2B1%2F%3D&next="
                 "%2Fapp%2Fhearthline%3Fstandalone%3D1%26sv%3D1.0.0.14");
}
