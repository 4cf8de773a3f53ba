#pragma once
// The automatic game login's session: the game credentials the player armed
// for this run of the launcher (memory only, never written anywhere) and the
// launch generation, with which a running automatic login learns that a newer
// launch has taken over. One lock guards both.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/json.h"
#include "core/locked.h"

namespace orvane {

namespace fs = std::filesystem;

// Wiped when destroyed; never copied, so no stray copy outlives the session.
struct GameCredentials {
  std::string account;  // upper case
  std::string password;

  GameCredentials(std::string account_name, std::string secret)
      : account(std::move(account_name)), password(std::move(secret)) {}
  GameCredentials(const GameCredentials&) = delete;
  GameCredentials& operator=(const GameCredentials&) = delete;
  ~GameCredentials();
};

struct LoginSession {
  std::unique_ptr<GameCredentials> credentials;  // none: the automatic login is not armed
  std::uint64_t launch_generation = 0;           // raised by 1 for every armed launch
};

extern Locked<LoginSession> LOGIN_SESSION;

// The guard also tells whether an earlier holder left by an exception.
inline Locked<LoginSession>::Guard lock_login_session() { return LOGIN_SESSION.lock(); }

// Sends an event to the page; failures are ignored. Callable from any thread.
using EmitEvent = std::function<void(const std::string& event, Json payload)>;

inline constexpr char kGameLoginEvent[] = "orvane-game-login";

// Logs "game login: <phase>: <text>" and sends {"phase", "text"} to the page.
void emit_login_status(const Context& ctx, const EmitEvent& emit, std::string_view phase, std::string_view text);

// Shared between the exit watcher (which clears it when the client has
// exited) and the automatic login (which stops then).
using RunningFlag = std::shared_ptr<std::atomic<bool>>;

struct AutoLoginJob {
  fs::path profile;                      // login-screen profile chosen by the launch
  std::uint32_t pid = 0;                 // the started client
  RunningFlag running;
  std::optional<std::string> character;  // 2 to 12 ASCII letters, or none
};

// Hands a started client to the automatic login and returns at once. Without
// game credentials in the session the page is told "unavailable" (while the
// lock is held) and nothing starts; otherwise the launch generation is raised
// and the login thread starts, detached.
void spawn_auto_login(const Context& ctx, const EmitEvent& emit, AutoLoginJob job);

// The automatic login's thread body.
void game_login_thread(const Context& ctx, EmitEvent emit, AutoLoginJob job, std::uint64_t generation);

}  // namespace orvane
