// The commands the dispatcher answers itself: the install attribution code,
// the disabled acceptance telemetry and (with the settings) the automatic
// update switch.
#include <algorithm>

#include "app/app.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/text.h"

namespace orvane {
namespace {

constexpr std::size_t kAttributionMaxBytes = 64;

bool is_attribution_code(std::string_view code) {
  static constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";  // no I, L, O, U
  return code.size() == 8 &&
         std::all_of(code.begin(), code.end(), [](char c) { return kAlphabet.find(c) != std::string_view::npos; });
}

std::optional<std::filesystem::path> attribution_file(const Context& ctx) {
  auto exe = launcher_exe_path(ctx);
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path() / "attribution.pending";
}

}  // namespace

std::optional<std::string> attribution_pending(const Context& ctx) {
  if (ctx.getenv("ORVANE_ANALYTICS") == "off") return std::nullopt;
  auto file = attribution_file(ctx);
  if (!file) return std::nullopt;
  auto bytes = read_capped(*file, kAttributionMaxBytes);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  std::string_view code = trim_unicode_ws(*bytes);
  if (!is_attribution_code(code)) return std::nullopt;
  return std::string(code);
}

void attribution_clear(const Context& ctx) {
  if (auto file = attribution_file(ctx)) (void)remove_file_path(*file);
}

void register_app_commands(CommandTable& table) {
  table.add("attribution_pending", Runs::main, [](CommandEnv& env, const Args&) {
    return resolve_option_string(attribution_pending(env.ctx));
  });
  table.add("attribution_clear", Runs::main, [](CommandEnv& env, const Args&) {
    attribution_clear(env.ctx);
    return Answer(nullptr);
  });
  table.add("native_acceptance_metrics", Runs::main, [](CommandEnv&, const Args&) {
    return resolve_unit_result(fail("Native acceptance telemetry is disabled"));
  });
}

}  // namespace orvane
