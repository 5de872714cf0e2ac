/*
 * Runs sanitize_installer_name and update_percent against tables of inputs and expected results,
 * with the weight on limits: name length, dots, rounding and the ends of the 64-bit range.
 */
#include <updater/detail/installer.h>

#include <limits>

#include <gtest/gtest.h>

using namespace shell;

TEST(SanitizeInstallerName, Table) {
  const std::string ok = "";
  // The length limit applies to the finished name: a dot, 124 letters and ".exe." are 130 bytes,
  // but 128 once the outer dots are gone, and pass.
  struct Case {
    std::string in;
    std::string out;  // the name, or the error text
  } cases[] = {
      {"Setup.exe", "Setup.exe"},
      {"C:\\Downloads\\Setup 1.2.exe", "Setup1.2.exe"},
      {"../../etc/x.deb", "x.deb"},
      {"..setup.msi..", "setup.msi"},
      {"dir/", "bad installer name"},
      {"dir\\", "bad installer name"},
      {"", "bad installer name"},
      {"....", "bad installer name"},
      {"日本語 !?", "bad installer name"},
      {"SETUP.EXE", "SETUP.EXE"},
      {"Hearthline-2.0_x86_64.AppImage", "Hearthline-2.0_x86_64.AppImage"},
      {"hearthline.tar.gz", "unsupported installer kind"},
      {"setup.exe.txt", "unsupported installer kind"},
      {"exe", "unsupported installer kind"},
      {"ünï©ødé.deb", "nd.deb"},
      {"a\nb\tc\x01.deb", "abc.deb"},
      {"x.deb/..", "bad installer name"},
      {"/..", "bad installer name"},
      {std::string(124, 'a') + ".exe", std::string(124, 'a') + ".exe"},  // 128 bytes
      {std::string(125, 'a') + ".exe", "bad installer name"},            // 129 bytes
      {"." + std::string(124, 'a') + ".exe.", std::string(124, 'a') + ".exe"},
      {std::string(10000, '/') + "x.msi", "x.msi"},
      {std::string(10000, 'a') + ".msi", "bad installer name"},
  };
  for (const auto& c : cases) {
    auto r = sanitize_installer_name(c.in);
    // Cut to 60 bytes because some inputs are 10,000 long.
    EXPECT_EQ(r ? *r : r.error().text, c.out) << c.in.substr(0, 60);
  }
}

TEST(UpdatePercent, RoundsHalvesUpAndCapsAt100) {
  // 4 of 1000 is 0.4 percent and gives 0, while 5 gives 1. The largest received count would
  // overflow if simply multiplied by 100. A total of zero means unknown and gives -1.
  struct Case {
    uint64_t received, total;
    int32_t percent;
  } cases[] = {
      {0, 0, -1}, {500, 0, -1}, {0, 1000, 0}, {4, 1000, 0}, {5, 1000, 1}, {994, 1000, 99},
      {995, 1000, 100}, {1000, 1000, 100}, {1200, 1000, 100},
      {std::numeric_limits<uint64_t>::max(), 1, 100}, {1, std::numeric_limits<uint64_t>::max(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(update_percent(c.received, c.total), c.percent) << c.received << "/" << c.total;
}
