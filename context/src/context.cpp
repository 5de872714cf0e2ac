#include <context/context.h>

#include <new>

#include <context/acl.h>
#include <scripts/scripts.h>

#include "fatal.h"

namespace context {

fw::AppContext generated_context(fw::EmbeddedAssets assets) {
  fw::AppContext ctx;

  ctx.config.product_name = std::string(PRODUCT_NAME);
  ctx.config.version = std::string(APP_VERSION);
  ctx.config.identifier = std::string(IDENTIFIER);
  ctx.config.frontend_dist = std::string(FRONTEND_DIST);
  ctx.config.bundle_icons.assign(BUNDLE_ICONS.begin(), BUNDLE_ICONS.end());
  ctx.config.with_global_api = true;

  ctx.assets = std::move(assets);

  ctx.package_info.name = ctx.config.product_name;
  std::optional<fw::SemVer> version = parse_semver(APP_VERSION);
  if (!version) detail::fatal("application context: the version is not a semantic version");
  ctx.package_info.version = std::move(*version);
  ctx.package_info.authors = std::string(PACKAGE_AUTHORS);
  ctx.package_info.description = std::string(PACKAGE_DESCRIPTION);
  ctx.package_info.package_name = std::string(PACKAGE_NAME);

  ctx.default_window_icon = DEFAULT_WINDOW_ICON;
  ctx.command_access = command_access_table();
  ctx.global_api_scripts = std::vector<std::string>{std::string(scripts::PAGE_API_SCRIPT)};
  return ctx;
}

fw::AppContext build_context_thread(fw::EmbeddedAssets assets) {
  try {
    return generated_context(std::move(assets));
  } catch (const std::bad_alloc&) {
    detail::fatal("application context: memory exhausted");
  }
}

}  // namespace context
