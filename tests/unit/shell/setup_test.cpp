/*
 * Checks the configuration of the main window without opening one: its fixed attributes, the
 * choice between a remote page and the embedded local page, and the fatal end for an address that
 * can be neither. The choice looks at the address as typed, and parsing comes only after it.
 */
#include <gtest/gtest.h>

#include <panel/panel.h>

#include "setup.h"

namespace {

TEST(MainWindow, FixedAttributesAndOneScript) {
  const fw::WindowConfig c = shell::main_window_config("Hearthline", std::string(shell::PANEL_URL), "script");
  EXPECT_EQ(c.label, "main");
  EXPECT_EQ(c.content, fw::WindowConfig::Content::Remote);
  EXPECT_EQ(c.url, shell::PANEL_URL);
  EXPECT_EQ(c.title, "Hearthline");
  EXPECT_EQ(c.width, 1280);
  EXPECT_EQ(c.height, 800);
  EXPECT_EQ(c.min_size, (std::pair<double, double>{480, 360}));
  EXPECT_FALSE(c.max_size);
  EXPECT_TRUE(c.maximized);
  EXPECT_TRUE(c.visible);
  EXPECT_TRUE(c.resizable);
  EXPECT_TRUE(c.decorated);
  EXPECT_TRUE(c.focused);
  EXPECT_FALSE(c.center);
  EXPECT_FALSE(c.drag_drop_handler);
  EXPECT_EQ(c.init_scripts, std::vector<std::string>{"script"});
}

TEST(MainWindow, OnlyAnAddressBeginningWithHttpIsRemote) {
  const std::string host = *shell::panel_host();
  struct Case {
    std::string address;
    fw::WindowConfig::Content content;
    std::string url;
  };
  const Case cases[] = {
      {"https://" + host + ":443/app/x", fw::WindowConfig::Content::Remote, "https://" + host + "/app/x"},
      {"http://" + host, fw::WindowConfig::Content::Remote, "http://" + host + "/"},
      {"HTTPS://" + host + "/", fw::WindowConfig::Content::Local, "index.html"},
      {" https://" + host + "/", fw::WindowConfig::Content::Local, "index.html"},
      {"htt", fw::WindowConfig::Content::Local, "index.html"},
  };
  for (const auto& c : cases) {
    const fw::WindowConfig config = shell::main_window_config("t", c.address, "s");
    EXPECT_EQ(config.content, c.content) << c.address;
    EXPECT_EQ(config.url, c.url) << c.address;
  }
}

TEST(MainWindowDeathTest, AnHttpAddressThatDoesNotParseIsFatal) {
  EXPECT_DEATH(shell::main_window_config("t", "http://[bad", "s"), "invalid start address");
}

}  // namespace
