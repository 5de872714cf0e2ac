/*
 * Checks when the page API script is handed out and how the key gets into it.
 */
#include <gtest/gtest.h>

#include <framework/detail/page_api.h>

namespace {

TEST(PageApi, InjectedOnlyWhenTheConfigurationAsksForIt) {
  fw::AppContext ctx;
  ctx.global_api_scripts = std::vector<std::string>{"const KEY = __SHELL_INVOKE_KEY__; f(__SHELL_INVOKE_KEY__);",
                                                    "second()"};
  EXPECT_EQ(fw::detail::page_api_source(ctx, "0a1b"), "") << "the global API is off by default";

  ctx.config.with_global_api = true;
  // Each placeholder becomes the quoted key. Scripts are joined by a semicolon and a newline,
  // hence the doubled semicolon.
  EXPECT_EQ(fw::detail::page_api_source(ctx, "0a1b"), "const KEY = \"0a1b\"; f(\"0a1b\");;\nsecond()");

  ctx.global_api_scripts.reset();
  EXPECT_EQ(fw::detail::page_api_source(ctx, "0a1b"), "");
}

}  // namespace
