// The patch commands in the page's command table. Built when the app's
// command table (app/command.h) is part of the source tree.
#include "patch/command_table.h"

#include "app/command.h"
#include "patch/commands.h"
#include "patch/manifest.h"

namespace orvane {
namespace {

// The answer of the commands that count: the unsigned number as a JSON number.
Answer resolve_patch_result(const Result<std::uint64_t>& result) { return resolve_json(result); }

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
}

}  // namespace orvane
