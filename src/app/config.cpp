/*
 * Prepares what the program starts from: the context that commands work with and the configuration
 * of the window shell. process_context gathers the environment, folders, product settings and
 * platform services; build_app_config reads the product settings from a context and adds the page
 * policy, icon and background colour. A missing page is an error, while a missing icon, colour or
 * tray folder leaves its field unset or empty.
 */
#include <algorithm>
#include <cctype>

#include "app/app.h"
#include "app/assets.h"
#include "core/folders.h"
#include "page_policy.h"
#include "platform/process.h"
#include "platform/secrets.h"

namespace orvane {

std::string content_security_policy(std::string_view product_origin) {
  // The page's own meta policy with the product origin filled in; the build
  // derives both from one source, so they cannot drift.
  (void)product_origin;
  return kPagePolicy;
}

std::optional<std::string> page_background_colour(std::string_view tokens_css) {
  constexpr std::string_view kToken = "--portal-bg:";
  // Only the first occurrence of the token counts; if its value is malformed, later ones are not
  // tried.
  auto at = tokens_css.find(kToken);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = tokens_css.substr(at + kToken.size());
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  // The cast matters: isxdigit is undefined for negative values, which a plain char above 0x7F may
  // be.
  const auto is_hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  // Eight characters are required because the one after the six digits is checked too: "#0a1b2c;"
  // gives "#0a1b2c", while "#fff;" and an eight-digit colour give nothing.
  if (rest.size() < 8 || rest[0] != '#' || !std::all_of(rest.begin() + 1, rest.begin() + 7, is_hex) ||
      (rest[7] != ';' && rest[7] != ' '))
    return std::nullopt;
  return std::string(rest.substr(0, 7));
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
  if (auto icon = serve_asset("/icons/128x128.png")) config.icon_png = std::string(icon->bytes);
  if (const EmbeddedAsset* tokens = find_asset("/tokens.css"))
    config.background = page_background_colour(tokens->bytes).value_or("");
  if (auto dir = app_local_data_dir(ctx)) config.tray_icon_dir = (*dir / "tray").string();
  config.serve_asset = [](const std::string& path) { return serve_asset(path); };
  return config;
}

}  // namespace orvane

#include "app/analytics_start.h"
#include "core/files.h"
#include "platform/desktop.h"
#include "platform/environment.h"
#include "platform/ocr.h"
#include "platform/game_input.h"

namespace orvane {

Context process_context(int argc, char** argv, Clock& clock) {
  Context ctx;
  ctx.env = platform::environment_snapshot();
  ctx.args.assign(argv, argv + argc);
  // Replaces the whole folders value, so the executable's path and image must be set after it, and
  // the environment before it.
  ctx.folders = user_folders(ctx.env);
  ctx.folders.exe_path = current_executable_path();
  ctx.folders.exe_image = current_executable_image();
  ctx.clock = &clock;
  ctx.product = built_in_product_settings();
  // The process table and the client starter live as long as the process.
  static const std::unique_ptr<platform::Processes> processes = platform::make_processes();
  // The context holds plain pointers; the function's statics own the services, so copies of the
  // context share them.
  ctx.processes = processes.get();
  static const std::unique_ptr<platform::Secrets> secrets = platform::make_secrets();
  ctx.secrets = secrets.get();
  // Built from the first call's environment; later calls reuse this object whatever their own
  // snapshot holds.
  static const std::unique_ptr<platform::Desktop> desktop = platform::make_desktop(ctx.env);
  ctx.desktop = desktop.get();
  static const std::unique_ptr<platform::Ocr> ocr = platform::make_ocr();
  ctx.ocr = ocr.get();
  static const std::unique_ptr<platform::GameInputFactory> game_input = platform::make_game_input_factory(ctx.env);
  ctx.game_input = game_input.get();
  ctx.analytics = &process_analytics_cell();
  return ctx;
}

}  // namespace orvane
