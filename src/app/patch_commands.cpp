// The patch commands of the page's command table.
#include <future>
#include <memory>

#include "app/app.h"
#include "app/command.h"
#include "net/download_state.h"
#include "patch/commands.h"
#include "patch/manifest.h"
#include "patch/patch_sync_command.h"

namespace orvane {
namespace {

// The answer of the commands that count: the unsigned number as a JSON number.
Answer resolve_patch_result(const Result<std::uint64_t>& result) { return resolve_json(result); }

// patch_sync runs on the blocking pool; its task waits for it. A run that the
// pool drops unstarted still answers with the error object.
Answer run_patch_sync(CommandEnv& env) {
  auto done = std::make_shared<std::promise<Answer>>();
  auto answer = done->get_future();
  env.blocking.run([&ctx = env.ctx, done = std::move(done)] {  // the job alone owns the promise
    try {
      done->set_value(patch_sync_answer(ctx));
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::unexpected(patch_sync_error_to_value(patch_sync_error("Проверка патча прервалась", PatchDiagnostics{})));
  }
}

}  // namespace

void register_patch_commands(CommandTable& table) {
  table.add("hash_install", Runs::main, [](CommandEnv&, const Args& args) -> Answer {
    std::string folder = TRY(args.required_text("folder"));
    std::string manifest_path = TRY(args.required_text("manifestPath"));
    return resolve_json(hash_install(folder, manifest_path));
  });
  table.add("patch_status", Runs::main, [](CommandEnv& env, const Args&) { return resolve_json(patch_status(env.ctx)); });
  table.add("install_patch", Runs::main, [](CommandEnv& env, const Args& args) -> Answer {
    std::string source = TRY(args.required_text("source"));
    return resolve_json(install_patch(env.ctx, source));
  });
  table.add("uninstall_patch", Runs::main,
            [](CommandEnv& env, const Args&) { return resolve_patch_result(uninstall_patch(env.ctx)); });
  table.add("verify_patch", Runs::main, [](CommandEnv& env, const Args&) { return resolve_json(verify_patch(env.ctx)); });
  table.add("repair_patch", Runs::main, [](CommandEnv& env, const Args& args) -> Answer {
    std::string source = TRY(args.required_text("source"));
    return resolve_patch_result(repair_patch(env.ctx, source));
  });
  table.add("server_patches_set", Runs::main, [](CommandEnv& env, const Args& args) -> Answer {
    bool enabled = TRY(args.required_bool("enabled"));
    return resolve_patch_result(server_patches_set(env.ctx, enabled));
  });
  table.add("patch_sync", Runs::waiting_task, [](CommandEnv& env, const Args&) { return run_patch_sync(env); });
  // The progress of whichever download holds the busy flag, this one included.
  table.add("update_online_progress", Runs::main,
            [](CommandEnv&, const Args&) -> Answer { return Json(update_online_progress()); });
}

}  // namespace orvane
