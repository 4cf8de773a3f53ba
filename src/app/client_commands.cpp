// The client-folder, realm and launch commands, and the launch's view of the
// main window over the shell.
#include "app/app.h"
#include "app/command.h"
#include "archive/store_icons.h"
#include "client/client_folder.h"
#include "client/content_cache.h"
#include "client/launch.h"
#include "client/realm_commands.h"
#include "client/saved_client.h"
#include "core/log.h"
#include "patch/install.h"
#include "platform/shell.h"

namespace orvane {
namespace {

class ShellGameHost final : public GameHost {
 public:
  explicit ShellGameHost(platform::Shell& shell) : shell_(shell) {}

  // Without the tray icon the window stays where it is; without a tray host
  // the shell minimises instead of hiding, so the window can always come back.
  void hide_main_window_to_tray() override {
    if (!shell_.has_tray(kMainTray)) return;
    (void)shell_.set_tray_visible(true);
    if (!shell_.has_window()) return;
    (void)shell_.hide_to_tray();
    shell_.set_memory_target(1);
  }
  void show_main_window() override { orvane::show_main_window(shell_); }
  void emit(const std::string& event, Json payload) override { shell_.emit(event, std::move(payload)); }

 private:
  platform::Shell& shell_;
};

GameHost& game_host(Context& ctx) {
  static ShellGameHost host(*ctx.shell);  // one shell per process
  return host;
}

// A set the journal says is only partly in the client (an installation or
// removal stopped part way) is never started; the Play sequence with the
// server patch puts a whole set in place.
constexpr std::string_view kPartialPatchText =
    "Патч сервера в клиенте неполный. Нажми «Попробовать снова» — лаунчер поставит его заново.";

Status refuse_partial_patch(const Context& ctx) {
  auto folder = verified_client_folder(ctx);
  if (!folder || !installed_patch_is_partial(*folder)) return {};
  append_launcher_log(ctx, "launch refused: server patch only partly installed");
  return fail(std::string(kPartialPatchText));
}

}  // namespace

void register_client_commands(CommandTable& table) {
  table.add("client_state", Runs::main,
            [](CommandEnv& env, const Args&) { return to_answer(client_state(env.ctx), client_state_to_json); });
  table.add("detect_client", Runs::main, [](CommandEnv& env, const Args& args) -> Answer {
    std::string folder = TRY(args.required_text("folder"));
    return to_answer(detect_client(env.ctx, folder), client_info_to_json);
  });
  table.add("client_process_running", Runs::main,
            [](CommandEnv& env, const Args&) -> Answer { return Json(client_process_running(env.ctx)); });
  table.add("sync_content_cache", Runs::main, [](CommandEnv& env, const Args& args) -> Answer {
    std::string revision = TRY(args.required_text("revision"));
    return resolve_json(sync_content_cache(env.ctx, revision));
  });
  table.add("launch_client", Runs::main, [](CommandEnv& env, const Args& args) -> Answer {
    LaunchRequest request;
    request.character = TRY(args.optional_text("character"));
    request.account = TRY(args.optional_text("account"));
    TRY(refuse_partial_patch(env.ctx));
    Result<std::uint32_t> started = launch_client(env.ctx, game_host(env.ctx), request);
    // The game needs the memory more than the store's icons, which open their archives again when asked.
    if (started) let_go_of_icon_archives();
    return resolve_json(std::move(started));
  });
  table.add("realm_plan", Runs::main,
            [](CommandEnv& env, const Args&) { return to_answer(realm_plan(env.ctx), realm_plan_to_json); });
  table.add("write_realmlist", Runs::main, [](CommandEnv& env, const Args&) {
    return to_answer(write_realmlist(env.ctx), realmlist_write_result_to_json);
  });
  table.add("restore_realmlist", Runs::main,
            [](CommandEnv& env, const Args&) -> Answer { return resolve_json(restore_realmlist(env.ctx)); });
}

}  // namespace orvane
