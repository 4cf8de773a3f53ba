// game_profiles_status and game_profiles_import: the screen profiles of the
// automatic login, from the settings view.
#include "app/app.h"
#include "app/command.h"
#include "core/folders.h"
#include "login/profile_import.h"

namespace orvane {
namespace {

// Adds two commands to the table, which both need the app's config folder and hand back its error
// as JSON when there is none. The status command reads the profiles in that folder, while the
// import command works on it from a source and a kind; both successful answers go through
// status_json, so they have one shape.
Json status_json(const ProfilesStatus& status) {
  Json out = Json::object();
  out["login"] = status.login;
  out["character"] = status.character;
  return out;
}

}  // namespace

void register_profile_commands(CommandTable& table) {
  table.add("game_profiles_status", Runs::main, [](CommandEnv& env, const Args&) -> Answer {
    auto config = app_config_dir(env.ctx);
    if (!config) return std::unexpected(Json(config.error()));
    return status_json(profiles_status(*config));
  });
  table.add("game_profiles_import", Runs::main, [](CommandEnv& env, const Args& args) -> Answer {
    std::string source = TRY(args.required_text("source"));
    std::string kind = TRY(args.required_text("kind"));
    auto config = app_config_dir(env.ctx);
    if (!config) return std::unexpected(Json(config.error()));
    return to_answer(import_profile(*config, source, kind), status_json);
  });
}

}  // namespace orvane
