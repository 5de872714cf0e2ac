/*
 * Checks which permission requests a page may have granted: the page's host must equal the start
 * host, and the kind must be location or user media. One test passes that host in by hand; the
 * other covers how it is taken from the start address, lower-cased and without port, so that both
 * sides compare in one form.
 */
#include <gtest/gtest.h>

#include "media_policy.h"

namespace {

using shell::PermissionKind;

TEST(PermissionPolicy, OnlyLocationAndMediaOnTheStartHost) {
  const std::optional<std::string> host = "panel.velto.example";
  struct Case {
    const char* page;
    std::optional<std::string> host;
    PermissionKind kind;
    bool allowed;
  };
  // A missing start host refuses even the panel's own page, and a page without an address or
  // without a host matches nothing.
  const Case cases[] = {
      {"https://panel.velto.example/app/hearthline", host, PermissionKind::Geolocation, true},
      {"https://panel.velto.example/app/hearthline", host, PermissionKind::UserMedia, true},
      {"https://panel.velto.example/app/hearthline", host, PermissionKind::Other, false},
      {"http://PANEL.velto.example:8080/x", host, PermissionKind::Geolocation, true},  // host only
      {"https://sub.panel.velto.example/", host, PermissionKind::Geolocation, false},
      {"https://elsewhere.example/", host, PermissionKind::UserMedia, false},
      {"https://panel.velto.example/", std::nullopt, PermissionKind::Geolocation, false},
      {nullptr, host, PermissionKind::Geolocation, false},
      {"about:blank", host, PermissionKind::Geolocation, false},
      {"not an address", host, PermissionKind::Geolocation, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::permission_allowed(c.page, c.host, c.kind), c.allowed) << (c.page ? c.page : "<none>");
}

TEST(PermissionPolicy, HostOfTheStartAddressInNormalForm) {
  EXPECT_EQ(shell::permission_host("HTTPS://Panel.Velto.Example:8443/x"), "panel.velto.example");
  EXPECT_EQ(shell::permission_host("https://[::1]/"), "[::1]");
  EXPECT_EQ(shell::permission_host("no address"), std::nullopt);
  // This one is a well-formed address that simply has no host, so it ends as nullopt just like
  // text that does not parse.
  EXPECT_EQ(shell::permission_host("mailto:x@y"), std::nullopt);
}

}  // namespace
