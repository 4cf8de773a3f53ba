// The commands of the remembered sign-in: the API session token and the game
// login. Their password and token arguments are read into wiped buffers and
// wiped in the call by the dispatcher; nothing of them is logged.
#include "app/app.h"
#include "app/command.h"
#include "login/remembered_account.h"
#include "login/token_store.h"

namespace orvane {

void register_login_commands(CommandTable& table) {
  table.add_secret("credential_store", Runs::main, [](CommandEnv& env, const Args& args) -> Answer {
    WipedText token = TRY(args.secret_text("token"));
    return resolve_unit_result(credential_store(env.ctx, std::move(token)));
  });
  table.add("credential_load", Runs::main, [](CommandEnv& env, const Args&) -> Answer {
    auto token = credential_load(env.ctx);
    if (!token) return std::unexpected(Json(token.error()));
    if (!*token) return Json(nullptr);
    // The page's copy is the one the engine keeps; ours is wiped here.
    return Json(std::string((*token)->view()));
  });
  table.add("credential_clear", Runs::main,
            [](CommandEnv& env, const Args&) -> Answer { return resolve_unit_result(credential_clear(env.ctx)); });
  table.add_secret("game_login_prepare", Runs::main, [](CommandEnv& env, const Args& args) -> Answer {
    std::string username = TRY(args.required_text("username"));
    WipedText password = TRY(args.secret_text("password"));
    bool remember = TRY(args.required_bool("remember"));
    std::optional<WipedText> token = TRY(args.optional_secret_text("token"));
    return resolve_unit_result(
        prepare_game_login(env.ctx, username, std::move(password), remember, std::move(token)));
  });
  table.add("game_login_clear", Runs::main,
            [](CommandEnv& env, const Args&) -> Answer { return resolve_unit_result(forget_game_login(env.ctx)); });
  table.add_secret("game_login_restore", Runs::main, [](CommandEnv& env, const Args& args) -> Answer {
    WipedText token = TRY(args.secret_text("token"));
    return resolve_json(game_login_restore(env.ctx, std::move(token)));
  });
}

}  // namespace orvane
