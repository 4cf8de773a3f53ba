#include "login/login_session.h"

#include <openssl/crypto.h>

#include <exception>
#include <thread>

#include "core/boundary.h"
#include "core/log.h"

namespace orvane {

Locked<LoginSession> LOGIN_SESSION;

GameCredentials::~GameCredentials() {
  OPENSSL_cleanse(account.data(), account.size());
  OPENSSL_cleanse(password.data(), password.size());
}

void emit_login_status(const Context& ctx, const EmitEvent& emit, std::string_view phase, std::string_view text) {
  append_launcher_log(ctx, "game login: " + std::string(phase) + ": " + std::string(text));
  try {
    Json payload = Json::object();
    payload["phase"] = phase;
    payload["text"] = text;
    if (emit) emit(kGameLoginEvent, std::move(payload));
  } catch (...) {
    log_escaped_exception("game login status event");  // the log line above stands
  }
}

void spawn_auto_login(const Context& ctx, const EmitEvent& emit, AutoLoginJob job) {
  std::uint64_t generation;
  {
    auto session = lock_login_session();  // used even when poisoned
    if (!session->credentials) {
      emit_login_status(ctx, emit, "unavailable",
                        "Автовход выключен: в этой сессии нет игрового пароля. Войди в лаунчер с опцией "
                        "автоматического ввода.");
      return;
    }
    generation = ++session->launch_generation;
  }
  try {
    std::thread([&ctx, emit, job = std::move(job), generation]() mutable {
      guarded("game login thread", [&] { game_login_thread(ctx, std::move(emit), std::move(job), generation); });
    }).detach();
  } catch (const std::exception&) {
    append_launcher_log(ctx, "game login thread failed to start");
  }
}

}  // namespace orvane
