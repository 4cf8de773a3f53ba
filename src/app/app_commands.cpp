// The commands of the application core: settings, news and notice marks, the
// automatic-update switch, the install attribution code and the disabled
// acceptance telemetry.
#include <algorithm>

#include "app/app.h"
#include "app/news.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/prefs.h"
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

Answer resolve_prefs(const Result<Prefs>& result) { return to_answer(result, prefs_to_json); }

Result<std::vector<NewsEntry>> entries_arg(const Args& args) {
  return args.record<std::vector<NewsEntry>>("entries", deserialize_news_entries);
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
  table.add("prefs_load", Runs::main, [](CommandEnv& env, const Args&) { return resolve_prefs(prefs_load(env.ctx)); });
  table.add("prefs_set", Runs::main, [](CommandEnv& env, const Args& args) -> Answer {
    auto reduce_motion = TRY(args.arg_option_bool("reduceMotion"));
    bool minimize_to_tray = TRY(args.required_bool("minimizeToTray"));
    auto notifications = TRY(args.arg_option_bool("notifications"));
    return resolve_prefs(prefs_set(env.ctx, reduce_motion, minimize_to_tray, notifications));
  });
  table.add("notify_mark", Runs::main, [](CommandEnv& env, const Args& args) -> Answer {
    std::string key = TRY(args.required_text("key"));
    return resolve_unit_result(notify_mark(env.ctx, key));
  });
  table.add("news_unseen", Runs::main, [](CommandEnv& env, const Args& args) -> Answer {
    auto entries = TRY(entries_arg(args));
    return to_answer(news_unseen(env.ctx, entries), news_entries_to_json);
  });
  table.add("news_mark_seen", Runs::main, [](CommandEnv& env, const Args& args) -> Answer {
    auto entries = TRY(entries_arg(args));
    return resolve_unit_result(news_mark_seen(env.ctx, entries));
  });
  table.add("auto_update_set", Runs::main, [](CommandEnv& env, const Args& args) -> Answer {
    bool enabled = TRY(args.required_bool("enabled"));
    return resolve_prefs(auto_update_set(env.ctx, enabled));
  });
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
