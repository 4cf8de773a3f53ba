#include "app/app.h"
#include "app/assets.h"
#include "core/folders.h"

namespace orvane {

std::string content_security_policy(std::string_view product_origin) {
#ifdef ORVANE_PAGE_CSP
  // The front end's staging derived it from the page's own policy, so the two cannot drift.
  (void)product_origin;
  return ORVANE_PAGE_CSP;
#else
  // The page's IPC runs through the bridge; connect-src names our own origin
  // in its place, then the product site.
  return "default-src 'self'; script-src 'self'; style-src 'self'; font-src 'self'; connect-src orvane://app " +
         std::string(product_origin) + "; img-src 'self' data:";
#endif
}

Result<platform::ShellConfig> build_app_config(const Context& ctx) {
  if (!find_asset("/index.html")) return fail("the page index.html is not embedded");
  platform::ShellConfig config;
  config.title = "Orvane Kell";
  config.width = 1180;
  config.height = 720;
  config.min_width = 900;
  config.min_height = 600;
  config.product_origin = "https://" + ctx.product.product_host;
  config.content_security_policy = content_security_policy(config.product_origin);
  config.fetch_ca_pem = ctx.product.ca_pem;
  config.fetch_connect_to = ctx.product.connect_to;
  if (auto icon = serve_asset("/icons/128x128.png")) config.icon_png = std::move(icon->bytes);
  if (auto dir = app_local_data_dir(ctx)) config.tray_icon_dir = (*dir / "tray").string();
  config.serve_asset = [](const std::string& path) { return serve_asset(path); };
  return config;
}

}  // namespace orvane

#include "core/files.h"
#include "platform/environment.h"

namespace orvane {

Context process_context(int argc, char** argv, Clock& clock) {
  Context ctx;
  ctx.env = platform::environment_snapshot();
  ctx.args.assign(argv, argv + argc);
  ctx.folders = user_folders(ctx.env);
  ctx.folders.exe_path = current_executable_path();
  ctx.clock = &clock;
  ctx.product = built_in_product_settings();
  return ctx;
}

}  // namespace orvane
