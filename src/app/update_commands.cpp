// The local update commands (status, check, install from a folder, rollback)
// and the relaunch into an installed update.
#include "app/app.h"
#include "app/command.h"
#include "app/update_leftovers.h"
#include "client/launch.h"
#include "core/folders.h"
#include "core/log.h"
#include "update/install.h"
#include "update/relaunch.h"
#include "update/update_folder.h"

namespace orvane {
namespace {

constexpr std::string_view kGameRunning = "Игра запущена — новая версия лаунчера включится при следующем запуске.";

Json update_status(const Context& ctx, const fs::path& updates) {
  auto state = read_update_state(updates);
  return Json::array({ctx.version, state ? update_state_response(*state) : Json(nullptr)});
}

Result<std::string> update_check(const Context& ctx, const fs::path& source) {
  VerifiedUpdate update = TRY(verify_update_folder(ctx.product.public_key, source, ctx.version));
  return update.manifest.version;
}

Result<UpdateState> update_apply(const Context& ctx, const fs::path& source) {
  RunningLauncher launcher = TRY(running_launcher(ctx));
  auto state = apply_update(launcher, source, unix_now_secs(*ctx.clock));
  append_launcher_log(ctx, state ? "update installed" : "update refused");
  return state;
}

Result<std::string> update_rollback(const Context& ctx) {
  RunningLauncher launcher = TRY(running_launcher(ctx));
  auto version = rollback_update(launcher, unix_now_secs(*ctx.clock));
  append_launcher_log(ctx, version ? "update rolled back" : "update rollback failed");
  return version;
}

// Starts the installed build with this process's arguments and ends this
// process 300 ms later. Refused while the game runs, without a newer install,
// in the relaunched process itself, and within ten minutes of a relaunch into
// the same version (relaunch.json), so a build that fails to take over cannot
// loop.
Result<std::string> update_relaunch(CommandEnv& env) {
  Context& ctx = env.ctx;
  if (RUNNING_CLIENTS.load() != 0 || is_game_running(ctx)) return fail(std::string(kGameRunning));
  fs::path updates = TRY(updates_dir(ctx));
  RelaunchFacts facts{ctx.version, after_update_arg(ctx.args), read_update_state(updates),
                      read_relaunch_marker(updates), unix_now_secs(*ctx.clock)};
  std::string version = TRY(relaunch_target(facts));
  TRY(save_relaunch_marker(updates, RelaunchMarker{version, unix_now_secs(*ctx.clock)}));
  if (env.window_geometry) {
    auto config = app_config_dir(ctx);
    save_window_state(*env.window_geometry, config ? std::optional(*config) : std::nullopt);
  }
  // The path read at start-up: the file there is the installed build now.
  auto exe = launcher_exe_path(ctx);
  if (!exe) return fail(std::string(kRelaunchFailed));
  std::vector<std::string> args = relaunch_args(ctx.args);
  args.push_back(std::string(kAfterUpdateArg) + "=" + version);
  TRY(start_launcher(*exe, args));
  append_launcher_log(ctx, "relaunch after update");
  if (ctx.shell) spawn_delayed_exit(*ctx.shell, *ctx.clock);
  return version;
}

Result<fs::path> source_arg(const Args& args) { return fs::path(TRY(args.required_text("source"))); }

}  // namespace

void register_update_commands(CommandTable& table) {
  table.add("update_status", Runs::main, [](CommandEnv& env, const Args&) -> Answer {
    fs::path updates = TRY(updates_dir(env.ctx));
    return update_status(env.ctx, updates);
  });
  table.add("update_check", Runs::main, [](CommandEnv& env, const Args& args) -> Answer {
    fs::path source = TRY(source_arg(args));
    return resolve_json(update_check(env.ctx, source));
  });
  table.add("update_apply", Runs::main, [](CommandEnv& env, const Args& args) -> Answer {
    fs::path source = TRY(source_arg(args));
    return to_answer(update_apply(env.ctx, source), update_state_response);
  });
  table.add("update_rollback", Runs::main, [](CommandEnv& env, const Args&) -> Answer {
    return resolve_json(update_rollback(env.ctx));
  });
  table.add("update_relaunch", Runs::main, [](CommandEnv& env, const Args&) -> Answer {
    return resolve_json(update_relaunch(env));
  });
  table.add("update_after_version", Runs::main, [](CommandEnv& env, const Args&) -> Answer {
    return resolve_option_string(after_update_arg(env.ctx.args));
  });
}

}  // namespace orvane
