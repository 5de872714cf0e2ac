/*
 * Checks the panel's built-in address, the test that decides whether some other address belongs to
 * the panel, and the recognition of the main panel window. Addresses are built from the panel's
 * own host, so the rows follow it if it changes. Accepted addresses come back in parsed form;
 * refused ones carry an error that separates a foreign address from one that does not parse. The
 * window check adds an exact label to the same demand for https and host.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <panel/panel.h>

#include "fakes.h"

using shell::PanelAddressError;

namespace {

// Dereferenced during static initialisation, before any test runs, so panel_host() must hold a
// value for this program to start properly.
const std::string HOST = *shell::panel_host();

TEST(PanelUrl, ReadsAsTheParserWritesIt) {
  auto parsed = url::parse(shell::PANEL_URL);
  ASSERT_TRUE(parsed);
  // The constant has to be its own parsed form, or comparing it as text with an href would fail
  // for the very same address.
  EXPECT_EQ(parsed->href(), shell::PANEL_URL);
  EXPECT_EQ(parsed->scheme(), "https");
  EXPECT_EQ(parsed->pathname(), "/app/hearthline");
  EXPECT_EQ(parsed->search(), "?standalone=1&sv=1.0.0.14");
  EXPECT_FALSE(parsed->port());
}

std::string upper(std::string s) {
  // toupper is undefined for negative values, which a plain char can hold, hence the cast to
  // unsigned char first.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Port, user info, path, query, fragment, outer blanks and letter case are all free; only the
// scheme and the host decide.
TEST(PanelAddress, AcceptsHttpsOnThePanelHostWhateverElse) {
  for (const std::string& address : {
           "HTTPS://" + upper(HOST) + "/app/hearthline",
           "https://" + HOST + ":8443/",
           "https://user:pw@" + HOST + "/x?y#z",
           "https://" + HOST,
           "  https://" + HOST + "/app/other?q=1  ",
       }) {
    EXPECT_TRUE(shell::is_panel_address(address)) << address;
  }
}

TEST(PanelAddress, TellsItsThreeFailuresApart) {
  struct Case {
    std::string address;
    PanelAddressError error;
  };
  // ForeignHost also covers the right host under the wrong scheme, such as http or wss, and the
  // host with a trailing dot. BadAddress is for text that is no absolute address, so the bare host
  // with a path lands there for want of a scheme.
  const Case cases[] = {
      {"http://" + HOST + "/app/hearthline", PanelAddressError::ForeignHost},
      {"wss://" + HOST + "/", PanelAddressError::ForeignHost},
      {"https://sub." + HOST + "/", PanelAddressError::ForeignHost},
      {"https://x" + HOST + "/", PanelAddressError::ForeignHost},
      {"https://" + HOST + "./", PanelAddressError::ForeignHost},
      {"https://127.0.0.1/", PanelAddressError::ForeignHost},
      {"https://velto.example.org/", PanelAddressError::ForeignHost},
      {HOST + "/app/hearthline", PanelAddressError::BadAddress},
      {"/app/hearthline", PanelAddressError::BadAddress},
      {"", PanelAddressError::BadAddress},
      {"not an address", PanelAddressError::BadAddress},
  };
  for (const auto& c : cases) {
    auto r = shell::check_panel_address(c.address);
    ASSERT_FALSE(r.ok()) << c.address;
    EXPECT_EQ(r.error(), c.error) << c.address;
    EXPECT_FALSE(shell::is_panel_address(c.address));
  }
}

// The panel's host with a forbidden code point inside its first label, the label holding
// non-ASCII code points too or not: such a host never parses, let alone as the panel's.
std::vector<std::string> panel_host_with_forbidden_code_points() {
  // For a host "a.b.c" this gives first "a" and rest ".b.c". Without a dot, first is the whole
  // host and rest is empty.
  const size_t dot = HOST.find('.');
  const std::string first = HOST.substr(0, dot);
  const std::string rest = dot == std::string::npos ? "" : HOST.substr(dot);
  // The bytes are percent-encoded and show up only once the host is decoded: %00 is NUL, %5E is ^,
  // %C3%BC is ü, and %80 alone is not valid UTF-8.
  return {
      "https://" + first + "%00%80" + rest + "/app",
      "https://" + first + "%00%C3%BCevil" + rest + "/app",
      "https://" + first + "%00" + rest + "/app",
      "https://" + first + "%C3%BC%5E" + rest + "/app",
      "https://" + first + "%EF%BC%85%C3%BC" + rest + "/app",  // U+FF05 maps to %
      "https://" + HOST + "%00/app",
  };
}

TEST(PanelAddress, AForbiddenCodePointInTheHostDoesNotParse) {
  for (const auto& address : panel_host_with_forbidden_code_points()) {
    auto r = shell::check_panel_address(address);
    // The message is evaluated only when the assertion fails, which is when r holds an address and
    // r->href() may be read.
    ASSERT_FALSE(r.ok()) << address << " gave " << r->href();
    EXPECT_EQ(r.error(), PanelAddressError::BadAddress) << address;
  }
}

TEST(PanelAddress, GivesTheParsedForm) {
  auto r = shell::check_panel_address("HTTPS://" + upper(HOST));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->href(), "https://" + HOST + "/");
}

TEST(MainPanel, NeedsLabelMainAndAnHttpsPageOnThePanelHost) {
  using shell_test::FakeWebview;
  struct Case {
    std::string label;
    std::optional<std::string> url;
    bool expected;
  };
  // The label is compared exactly, so "Main" fails even with the right address, while another port
  // or path on the panel's host still passes.
  const Case cases[] = {
      {"main", std::string(shell::PANEL_URL), true},
      {"main", "https://" + HOST + ":8443/other", true},
      {"main", "https://elsewhere.example/app/hearthline", false},
      {"main", "http://" + HOST + "/app/hearthline", false},
      {"main", "about:blank", false},
      {"main", std::nullopt, false},
      {"Main", std::string(shell::PANEL_URL), false},
      {"velto-game", std::string(shell::PANEL_URL), false},
      {"velto-battle-1", std::string(shell::PANEL_URL), false},
  };
  for (const auto& c : cases) {
    FakeWebview view(c.label, c.url);
    EXPECT_EQ(shell::is_main_panel(view), c.expected) << c.label << " " << c.url.value_or("<none>");
  }
}

}  // namespace
