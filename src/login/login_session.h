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
#include "core/result.h"
#include "core/wiped.h"

namespace orvane {

namespace fs = std::filesystem;

// The armed game login, both as UTF-16 code units; wiped whenever it is
// replaced, cleared or dropped (the buffers wipe themselves), never copied.
struct GameCredentials {
  WipedUtf16 account;  // upper case
  WipedUtf16 password;
};

struct LoginSession {
  std::optional<GameCredentials> credentials;  // none: the automatic login is not armed
  // Raised by every set_login_session (valid or not), clear_login_session,
  // profile import and started automatic login: a run that finds another
  // value than it started with is stale.
  std::uint64_t generation = 0;
};

extern Locked<LoginSession> LOGIN_SESSION;

// The guard also tells whether an earlier holder left by an exception.
inline Locked<LoginSession>::Guard lock_login_session() { return LOGIN_SESSION.lock(); }

// The game-login rule: an account of 3 to 17 ASCII letters or digits and a
// password of 1 to 16 bytes from 0x21 to 0x7E (so nothing but ASCII passes).
bool is_valid_game_login(std::string_view account, std::string_view password);

// Arms the session with the account (upper-cased) and password when they
// follow the game-login rule, else disarms it with the rule's text. Raises the
// generation either way; the password buffer is wiped on return.
Status set_login_session(std::string_view account, WipedText password);
// Disarms the session (the credentials are wiped) and raises the generation.
void clear_login_session();
// The armed account name (upper-case ASCII), or none when the session is not
// armed. The account is no secret: the launch writes it into Config.wtf.
std::optional<std::string> armed_account();

// Sends an event to the page; failures are ignored. Callable from any thread.
using EmitEvent = std::function<void(const std::string& event, Json payload)>;

inline constexpr char kGameLoginEvent[] = "orvane-game-login";

// Logs "game login: <phase>: <text>" and sends {"phase", "text"} to the page.
void emit_login_status(const Context& ctx, const EmitEvent& emit, std::string_view phase, std::string_view text);

// Shared between the exit watcher (which clears it when the client has
// exited) and the automatic login (which stops then).
using RunningFlag = std::shared_ptr<std::atomic<bool>>;

// The exit watcher's word that the client has gone: clears the flag under the
// session lock. A run checks the flag and sends its report under that lock, so
// once this returns the run of that client reports nothing more, and the page
// hears of the exit only after the run's last report.
void mark_client_exited(const RunningFlag& running);

struct AutoLoginJob {
  fs::path profile;                      // login-screen profile chosen by the launch
  std::uint32_t pid = 0;                 // the started client
  RunningFlag running;
  std::optional<std::string> character;  // 2 to 12 ASCII letters, or none
};

// Hands a started client to the automatic login and returns at once. Without
// game credentials in the session the page is told "unavailable" (while the
// lock is held) and nothing starts; otherwise the session generation is raised
// and the login thread starts, detached.
void spawn_auto_login(const Context& ctx, const EmitEvent& emit, AutoLoginJob job);

// The automatic login's thread body.
void game_login_thread(const Context& ctx, EmitEvent emit, AutoLoginJob job, std::uint64_t generation);

}  // namespace orvane
