/*
 * Holds the armed game credentials and the launch generation behind one lock, and starts the login
 * thread of a launch. Arming, disarming and starting a login each raise the generation, so a
 * thread that carries an older number finds itself stale at its next check. The session has to be
 * armed before spawn_auto_login, which tests that credentials exist and leaves them where they
 * are.
 */
#include "login/login_session.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include "core/boundary.h"
#include "core/log.h"

namespace orvane {

Locked<LoginSession> LOGIN_SESSION;

namespace {

// States the limits of is_valid_game_login in words, so the two have to change together.
constexpr char kGameLoginRuleText[] =
    "Для автовхода нужны логин 3–17 букв/цифр и пароль 1–16 печатных ASCII символов без пробела.";

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The rule admits ASCII only, so each byte is one code unit.
WipedUtf16 ascii_to_utf16(std::string_view text, bool upper) {
  WipedUtf16 units;
  // One unit per byte, reserved up front so that the buffer need not move the password while it
  // fills.
  units.reserve(text.size());
  for (char c : text) units.push_back(static_cast<char16_t>(upper && c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
  return units;
}

}  // namespace

bool is_valid_game_login(std::string_view account, std::string_view password) {
  // Sizes count bytes. A byte above 0x7F fails the password range whether char is signed
  // (negative, below 0x21) or unsigned (above 0x7E).
  return account.size() >= 3 && account.size() <= 17 && std::all_of(account.begin(), account.end(), is_ascii_alnum) &&
         password.size() >= 1 && password.size() <= 16 &&
         std::all_of(password.begin(), password.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
}

Status set_login_session(std::string_view account, WipedText password) {
  std::optional<GameCredentials> armed;
  bool valid = is_valid_game_login(account, password.view());
  if (valid) armed = GameCredentials{ascii_to_utf16(account, true), ascii_to_utf16(password.view(), false)};
  password.wipe();
  std::optional<GameCredentials> dropped;  // wiped after the lock is released
  {
    auto session = lock_login_session();  // used even when poisoned
    // Raised for a refused pair too, because the exchange below then disarms the session.
    ++session->generation;
    dropped = std::exchange(session->credentials, std::move(armed));
  }
  if (!valid) return fail(kGameLoginRuleText);
  return {};
}

void clear_login_session() {
  // Declared before the guard and so destroyed after it: the old credentials are wiped once the
  // lock is free.
  std::optional<GameCredentials> dropped;
  auto session = lock_login_session();
  dropped = std::exchange(session->credentials, std::nullopt);
  ++session->generation;
}

std::optional<std::string> armed_account() {
  auto session = lock_login_session();  // used even when poisoned
  if (!session->credentials) return std::nullopt;
  std::string account;
  for (char16_t unit : session->credentials->account.view()) account.push_back(static_cast<char>(unit));  // ASCII only
  return account;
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

void mark_client_exited(const RunningFlag& running) {
  auto session = lock_login_session();  // used even when poisoned
  running->store(false);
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
    // The thread gets the raised value: from 4 the session and this run both hold 5, and the next
    // raise to 6 makes the run stale.
    generation = ++session->generation;
  }
  try {
    // The thread is detached and keeps ctx by reference, so ctx has to outlive it; emit and the
    // job are its own.
    std::thread([&ctx, emit, job = std::move(job), generation]() mutable {
      guarded("game login thread", [&] { game_login_thread(ctx, std::move(emit), std::move(job), generation); });
    }).detach();
  } catch (const std::exception&) {
    // The generation stays raised here, so an older run still ends although no new one began.
    append_launcher_log(ctx, "game login thread failed to start");
  }
}

}  // namespace orvane
