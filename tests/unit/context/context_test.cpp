/*
 * Checks the application context that the program is built with: its configuration, package data,
 * icon, embedded page, scripts and access table. The helpers at the top compare the nested access
 * types field by field, and the first test uses them to show that both ways of building a context
 * give the same result. The other tests compare single parts with fixed values, so a deliberate
 * change to a version, icon or script has to be repeated here. The version parser is tested on its
 * own with accepted and refused texts.
 */
#include <context/context.h>

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <context/acl.h>
#include <framework/detail/page_api.h>
#include <scripts/scripts.h>

namespace {

// Two absent sets are equal. Presence is compared first, so once a is known to hold a value, b can
// be dereferenced as well.
bool same_set(const std::optional<fw::PermissionSet>& a, const std::optional<fw::PermissionSet>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->identifier == b->identifier && a->description == b->description &&
                a->permissions == b->permissions);
}

// The sizes must be compared before the loops: both iterators advance together, but only a's end
// is tested, so a shorter b would be read past its end.
bool same_manifest(const fw::PermissionManifest& a, const fw::PermissionManifest& b) {
  if (!same_set(a.default_set, b.default_set) || a.permissions.size() != b.permissions.size() ||
      a.permission_sets.size() != b.permission_sets.size())
    return false;
  for (auto ia = a.permissions.begin(), ib = b.permissions.begin(); ia != a.permissions.end(); ++ia, ++ib) {
    if (ia->first != ib->first || ia->second.identifier != ib->second.identifier ||
        ia->second.description != ib->second.description ||
        ia->second.allow_commands != ib->second.allow_commands ||
        ia->second.deny_commands != ib->second.deny_commands)
      return false;
  }
  for (auto ia = a.permission_sets.begin(), ib = b.permission_sets.begin(); ia != a.permission_sets.end(); ++ia, ++ib)
    if (ia->first != ib->first || !same_set(ia->second, ib->second)) return false;
  return true;
}

// Reduces globs to their pattern texts, so that two lists can be compared as plain strings, order
// included.
std::vector<std::string> glob_texts(const std::vector<url::Glob>& globs) {
  std::vector<std::string> out;
  for (const auto& g : globs) out.push_back(g.pattern());
  return out;
}

// Order counts: the same grants in another sequence are unequal, which matters because other tests
// find the local grant by its index.
bool same_grants(const std::vector<fw::CommandGrant>& a, const std::vector<fw::CommandGrant>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // has_value() is compared ahead of the texts, so by the last condition both remote patterns
    // are present or both are absent. The patterns are compared by source text, not in compiled
    // form.
    if (a[i].scope_id != b[i].scope_id || glob_texts(a[i].window_globs) != glob_texts(b[i].window_globs) ||
        glob_texts(a[i].webview_globs) != glob_texts(b[i].webview_globs) ||
        a[i].origin.kind != b[i].origin.kind ||
        a[i].origin.remote.has_value() != b[i].origin.remote.has_value() ||
        (a[i].origin.remote && a[i].origin.remote->text != b[i].origin.remote->text))
      return false;
  }
  return true;
}

// Unpacks a Brotli stream of at most 65536 bytes. A larger or damaged one yields the marker text
// instead, which then fails the caller's checks and shows up in their messages.
std::string decompress(std::span<const uint8_t> compressed) {
  std::string out(1 << 16, '\0');
  // Goes in as the room available and comes back as the number of bytes written, to which the
  // buffer is then cut.
  size_t size = out.size();
  if (BrotliDecoderDecompress(compressed.size(), compressed.data(), &size,
                              reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS)
    return "<decompression failed>";
  out.resize(size);
  return out;
}

TEST(AppContext, two_builds_are_identical) {
  fw::AppContext a = context::generated_context(context::embedded_assets());
  fw::AppContext b = context::build_context_thread(context::embedded_assets());

  EXPECT_EQ(a.config.product_name, b.config.product_name);
  EXPECT_EQ(a.config.version, b.config.version);
  EXPECT_EQ(a.config.identifier, b.config.identifier);
  EXPECT_EQ(a.config.frontend_dist, b.config.frontend_dist);
  EXPECT_EQ(a.config.bundle_icons, b.config.bundle_icons);
  EXPECT_EQ(a.config.with_global_api, b.config.with_global_api);
  EXPECT_EQ(a.package_info.name, b.package_info.name);
  EXPECT_EQ(a.package_info.version.major, b.package_info.version.major);
  EXPECT_EQ(a.package_info.version.minor, b.package_info.version.minor);
  EXPECT_EQ(a.package_info.version.patch, b.package_info.version.patch);
  EXPECT_EQ(a.package_info.version.pre, b.package_info.version.pre);
  EXPECT_EQ(a.package_info.description, b.package_info.description);
  // Both icons must be present before the next line dereferences them.
  ASSERT_TRUE(a.default_window_icon && b.default_window_icon);
  // Compares addresses, not pixels: both contexts must refer to the same icon data.
  EXPECT_EQ(a.default_window_icon->rgba.data(), b.default_window_icon->rgba.data());
  // An assertion, because the loop walks both maps in step and tests only the first one's end; the
  // manifest and command loops below depend on their size checks in the same way.
  ASSERT_EQ(a.assets.files.size(), b.assets.files.size());
  for (auto ia = a.assets.files.begin(), ib = b.assets.files.begin(); ia != a.assets.files.end(); ++ia, ++ib) {
    EXPECT_EQ(ia->first, ib->first);
    // Compares the bytes themselves, so equal contents at different addresses pass.
    EXPECT_TRUE(std::ranges::equal(ia->second, ib->second)) << ia->first;
  }
  EXPECT_EQ(a.global_api_scripts, b.global_api_scripts);

  const auto& ta = a.command_access;
  const auto& tb = b.command_access;
  EXPECT_EQ(ta.has_app_manifest, tb.has_app_manifest);
  ASSERT_EQ(ta.manifests.size(), tb.manifests.size());
  for (auto ia = ta.manifests.begin(), ib = tb.manifests.begin(); ia != ta.manifests.end(); ++ia, ++ib) {
    EXPECT_EQ(ia->first, ib->first);
    EXPECT_TRUE(same_manifest(ia->second, ib->second)) << ia->first;
  }
  ASSERT_EQ(ta.allowed_commands.size(), tb.allowed_commands.size());
  for (auto ia = ta.allowed_commands.begin(), ib = tb.allowed_commands.begin();
       ia != ta.allowed_commands.end(); ++ia, ++ib) {
    EXPECT_EQ(ia->first, ib->first);
    EXPECT_TRUE(same_grants(ia->second, ib->second)) << ia->first;
  }
  EXPECT_TRUE(ta.denied_commands.empty() && tb.denied_commands.empty());
}

TEST(AppContext, configuration_and_package_info) {
  fw::AppContext c = context::generated_context(context::embedded_assets());
  EXPECT_EQ(c.config.product_name, "Velto-hearthline");
  EXPECT_EQ(c.config.version, "1.0.0");
  EXPECT_EQ(c.config.identifier, "io.velto.desktop.hearthline");
  EXPECT_EQ(c.config.frontend_dist, "../dist-stub");
  EXPECT_EQ(c.config.bundle_icons,
            (std::vector<std::string>{"desktop-icons/32x32.png", "desktop-icons/128x128.png",
                                      "desktop-icons/128x128@2x.png", "desktop-icons/icon.png",
                                      "desktop-icons/icon.ico"}));
  EXPECT_TRUE(c.config.with_global_api);
  // The key passed in must appear in the finished script as a quoted constant, which shows that it
  // was filled in.
  EXPECT_NE(fw::detail::page_api_source(c, "00").find("const KEY = \"00\";"), std::string::npos)
      << "every webview gets the page API";

  EXPECT_EQ(c.package_info.name, "Velto-hearthline");
  EXPECT_EQ(c.package_info.version.major, 1u);
  EXPECT_EQ(c.package_info.version.minor, 0u);
  EXPECT_EQ(c.package_info.version.patch, 0u);
  EXPECT_EQ(c.package_info.version.pre, "");
  EXPECT_EQ(c.package_info.version.build, "");
  EXPECT_EQ(c.package_info.authors, "Velto");
  // The escaped bytes are the UTF-8 form of an em dash.
  EXPECT_EQ(c.package_info.description, "Velto desktop standalone \xE2\x80\x94 hearthline");
  EXPECT_EQ(c.package_info.package_name, "velto_hearthline");

  ASSERT_TRUE(c.global_api_scripts.has_value());
  // Must hold before front() is called, which is undefined on an empty vector.
  ASSERT_EQ(c.global_api_scripts->size(), 1u);
  EXPECT_EQ(c.global_api_scripts->front(), scripts::PAGE_API_SCRIPT);
}

TEST(SemVer, parses_valid_versions) {
  // An empty pre or build stands for a part that the text does not have.
  struct Case {
    const char* text;
    uint64_t major, minor, patch;
    const char* pre;
    const char* build;
  } cases[] = {
      {"1.0.0", 1, 0, 0, "", ""},
      {"0.0.0", 0, 0, 0, "", ""},
      {"10.20.30", 10, 20, 30, "", ""},
      {"1.2.3-alpha.1", 1, 2, 3, "alpha.1", ""},
      {"1.2.3-0a.x-y", 1, 2, 3, "0a.x-y", ""},
      {"1.2.3+build.001", 1, 2, 3, "", "build.001"},
      {"1.2.3-rc.1+exp.sha.5114f85", 1, 2, 3, "rc.1", "exp.sha.5114f85"},
      {"1.0.0-a+b-c", 1, 0, 0, "a", "b-c"},
      {"18446744073709551615.0.0", UINT64_MAX, 0, 0, "", ""},
  };
  // The less obvious cases: "0a" may start with a zero because it is not purely numeric, build
  // parts such as "001" may too, and in "1.0.0-a+b-c" the hyphen after the plus belongs to the
  // build. The last case is the largest value that 64 bits hold.
  for (const auto& c : cases) {
    auto v = context::parse_semver(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->major, c.major) << c.text;
    EXPECT_EQ(v->minor, c.minor) << c.text;
    EXPECT_EQ(v->patch, c.patch) << c.text;
    EXPECT_EQ(v->pre, c.pre) << c.text;
    EXPECT_EQ(v->build, c.build) << c.text;
  }
}

TEST(SemVer, rejects_invalid_versions) {
  // Near misses of the accepted forms. "1.0.0-01" fails because a purely numeric pre-release part
  // may not start with a zero, and the last text is one more than 64 bits can hold.
  for (const char* text : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "1.0.01", "v1.0.0", " 1.0.0",
                           "1.0.0 ", "1.0.0-", "1.0.0+", "1.0.0-01", "1.0.0-a..b", "1.0.0-a_b",
                           "1.0.0+a+b", "1..0", "-1.0.0", "1.0.-0", "18446744073709551616.0.0"}) {
    // The quotes make an empty text, or a space at either end, visible in the failure message.
    EXPECT_FALSE(context::parse_semver(text)) << '"' << text << '"';
  }
}

TEST(AppContext, default_window_icon) {
  const fw::RgbaIcon& icon = context::DEFAULT_WINDOW_ICON;
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  // 32 rows of 32 pixels at four bytes each.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Gives the four bytes of one pixel, rows running from the top, with alpha last: px(15, 15)
  // starts at (15 * 32 + 15) * 4 = 1980.
  auto px = [&](int x, int y) { return icon.rgba.subspan(static_cast<size_t>((y * 32 + x) * 4), 4); };

  // The upper corners must be fully transparent, while the lower ones may keep a faint trace of
  // alpha below 16.
  EXPECT_EQ(px(0, 0)[3], 0);
  EXPECT_EQ(px(31, 0)[3], 0);
  EXPECT_LT(px(0, 31)[3], 16);
  EXPECT_LT(px(31, 31)[3], 16);

  // The middle of the pin's head shows the square: opaque dark red.
  for (auto [x, y] : {std::pair{15, 15}, std::pair{16, 16}}) {
    auto p = px(x, y);
    EXPECT_EQ(p[3], 255) << x << "," << y;
    EXPECT_GT(p[0], 100) << x << "," << y;
    EXPECT_LT(p[1], 60) << x << "," << y;
    EXPECT_LT(p[2], 60) << x << "," << y;
  }
  // The square's edges are opaque between the corners.
  EXPECT_EQ(px(16, 0)[3], 255);
  EXPECT_EQ(px(0, 16)[3], 255);
  EXPECT_EQ(px(31, 16)[3], 255);

  fw::AppContext c = context::generated_context(context::embedded_assets());
  ASSERT_TRUE(c.default_window_icon);
  EXPECT_EQ(c.default_window_icon->rgba.data(), icon.rgba.data());  // referred to, not copied
}

TEST(AppContext, embedded_index_is_an_empty_document) {
  fw::EmbeddedAssets assets = context::embedded_assets();
  ASSERT_EQ(assets.files.size(), 1u);
  ASSERT_TRUE(assets.files.contains("/index.html"));
  std::string html = decompress(assets.files.at("/index.html"));

  // rfind() with position 0 can only match at the very start, so this is a prefix test.
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u) << html;
  EXPECT_NE(html.find("<!--"), std::string::npos);
  EXPECT_NE(html.find("<body></body>"), std::string::npos);
  for (const char* banned : {"<script", "<style", "<SCRIPT", "<STYLE"}) EXPECT_EQ(html.find(banned), std::string::npos);

  // Outside tags and comments there is nothing but white space.
  std::string text;
  // The header has no increment, since each branch moves i past what it has consumed.
  for (size_t i = 0; i < html.size();) {
    // Must be tried before the plain '<' case: a comment also begins with '<', and a '>' inside it
    // would end the skip too early.
    if (html.compare(i, 4, "<!--") == 0) {
      size_t end = html.find("-->", i);
      ASSERT_NE(end, std::string::npos);
      i = end + 3;
    } else if (html[i] == '<') {
      size_t end = html.find('>', i);
      ASSERT_NE(end, std::string::npos);
      i = end + 1;
    } else {
      // The cast is needed because isspace() is undefined for negative values, which a plain char
      // can hold for non-ASCII bytes.
      if (!isspace(static_cast<unsigned char>(html[i]))) text += html[i];
      ++i;
    }
  }
  EXPECT_EQ(text, "");
}

TEST(AppContext, page_api_script_has_one_key_placeholder) {
  std::string_view s = scripts::PAGE_API_SCRIPT;
  size_t first = s.find("__SHELL_INVOKE_KEY__");
  ASSERT_NE(first, std::string_view::npos);
  // Searching on from first + 1 finds any second occurrence, so the placeholder must appear
  // exactly once.
  EXPECT_EQ(s.find("__SHELL_INVOKE_KEY__", first + 1), std::string_view::npos);
}

TEST(AppContext, bridge_script_carries_the_service_domain) {
  std::string_view s = scripts::BRIDGE_SCRIPT;
  // The quotes are part of the search, so the domain must be a whole string literal in the script
  // and not just a piece of a longer one.
  EXPECT_NE(s.find(std::string("'") + TEST_SERVICE_DOMAIN + "'"), std::string_view::npos);
  // The build-time placeholder must be gone, replaced by the domain found above.
  EXPECT_EQ(s.find("@VELTO_SERVICE_DOMAIN@"), std::string_view::npos);
  EXPECT_NE(s.find("\n\n"), std::string_view::npos);
}

}  // namespace
