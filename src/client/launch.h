#pragma once
// Starting the game client and watching it until it exits, plus the
// process-wide launch state every other part reads.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "client/game_host.h"
#include "core/context.h"
#include "core/json.h"
#include "core/result.h"
#include "login/login_session.h"
#include "platform/process.h"

namespace orvane {

namespace fs = std::filesystem;

// Clients started by this launcher whose exit has not been seen yet. A
// non-zero count means the game runs.
extern std::atomic<std::uint64_t> RUNNING_CLIENTS;
// Held for the whole of one launch_client call.
extern std::atomic<bool> LAUNCH_GUARD;

inline constexpr char kClientExitEvent[] = "orvane-client-exit";

struct LaunchRequest {
  std::optional<std::string> character;  // the character selected on the page
  std::optional<std::string> account;    // the account name of the player logged into the launcher
};

// Command launch_client: the process id of the started client. Failures:
// "game_already_running", "config dir unavailable", "client folder not
// verified", the texts of resolve_client_exe, "wine not found", "wine not
// started", "launch failed".
Result<std::uint32_t> launch_client(const Context& ctx, GameHost& host, const LaunchRequest& request);

// True when any game client runs, and when that cannot be found out.
bool is_game_running(const Context& ctx);

// "game_already_running" when the count is non-zero or a client runs.
Status check_game_not_running(std::uint64_t running_clients, bool game_running);

// Writes SET accountName "<ACCOUNT>" into the client's WTF/Config.wtf through
// a backup and the login-hint journal. True: written; false: unchanged (no
// Config.wtf, or the line is already there). Any error refuses only the hint.
Result<bool> write_login_hint(const fs::path& config_dir, const std::string& client_folder, const std::string& account,
                              std::uint64_t now);

// The new Config.wtf text with exactly one account line, or the same text.
std::string with_account_line(std::string_view text, std::string_view account_upper);

// resolve_client_exe, then the client started in its folder; a failed start
// is logged with its reason. Failures: the gate's texts, "wine not found" and
// "wine not started" (the page tells the player Wine is missing or did not
// start), "launch failed" (any other failure, the client folder gone between
// the check and the start included).
Result<std::unique_ptr<platform::ChildProcess>> start_client_process(const Context& ctx, const std::string& client_folder);

// The login-screen profile: login-screen-ruRU.json in the configuration
// folder for a client with Data/ruRU but no Data/enUS when that profile
// exists, else login-screen.json.
fs::path login_profile_path(const fs::path& config_dir, const fs::path& client);

// The character passed to the automatic login: 2 to 12 ASCII letters, else none.
std::optional<std::string> login_character(const std::optional<std::string>& character);

RunningFlag new_running_flag();

struct ExitWatch {
  std::unique_ptr<platform::ChildProcess> child;
  RunningFlag running;
  std::uint32_t pid = 0;
  bool restore_window = false;  // minimize_to_tray when the client started
};

// Starts the watcher thread. When the system refuses the thread the client
// is no longer counted (no one would lower the count) and the refusal logged.
void spawn_exit_watcher(const Context& ctx, GameHost& host, ExitWatch watch);

// The watcher's body: waits for the client, lowers the count, logs, brings
// the window back when asked and tells the page.
void watch_client_exit(const Context& ctx, GameHost& host, ExitWatch watch);

}  // namespace orvane
