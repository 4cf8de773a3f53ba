// The commands of the application core: settings, news and notice marks, the
// automatic-update switch, the install attribution code and the disabled
// acceptance telemetry.
#include "analytics/attribution.h"
#include "app/app.h"
#include "app/news.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/prefs.h"
#include "core/text.h"

namespace orvane {
namespace {

// The shared answer of prefs_load, prefs_set and auto_update_set: the Prefs the call returned, as
// JSON, or its error text as the rejection.
Answer resolve_prefs(const Result<Prefs>& result) { return to_answer(result, prefs_to_json); }

// Both news commands read their list here, so a list that news_unseen accepts is also readable for
// news_mark_seen.
Result<std::vector<NewsEntry>> entries_arg(const Args& args) {
  return args.record<std::vector<NewsEntry>>("entries", deserialize_news_entries);
}

}  // namespace

// CommandEntry keeps each name as a string_view, so a name must outlive the table, as these
// literals do.
void register_app_commands(CommandTable& table) {
  table.add("prefs_load", Runs::main, [](CommandEnv& env, const Args&) { return resolve_prefs(prefs_load(env.ctx)); });
  table.add("prefs_set", Runs::main, [](CommandEnv& env, const Args& args) -> Answer {
    // reduceMotion and notifications may be missing or null and then arrive as nullopt, which
    // stays distinct from false; minimizeToTray is required. All three are read before prefs_set
    // runs, so a mistyped one stops the call before it changes anything.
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
    // No pending code is a success and resolves with null; only an error rejects.
    return resolve_option_string(attribution_pending(env.ctx));
  });
  table.add("attribution_clear", Runs::main, [](CommandEnv& env, const Args&) {
    attribution_clear(env.ctx);
    // The nullptr becomes JSON null, the same answer resolve_unit_result gives for success.
    return Answer(nullptr);
  });
  table.add("native_acceptance_metrics", Runs::main, [](CommandEnv&, const Args&) {
    // The name stays registered, and each call is rejected with this text without its arguments
    // being read.
    return resolve_unit_result(fail("Native acceptance telemetry is disabled"));
  });
}

}  // namespace orvane
