/*
 * Starts the game client and follows it until it exits. launch_client takes LAUNCH_GUARD, refuses
 * while a client runs, tries to put the account name into Config.wtf, starts the process, raises
 * RUNNING_CLIENTS and starts the automatic login. It then hands the child to a watcher thread,
 * which waits for the exit, lowers the count and tells the page. The automatic login and the
 * watcher share one RunningFlag, and whichever path ends the watch must both mark that flag and
 * lower the count once.
 */
#include "client/launch.h"

#include <algorithm>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "analytics/session.h"
#include "client/client_folder.h"
#include "client/client_names.h"
#include "client/realm_file.h"
#include "client/restore_journal.h"
#include "client/saved_client.h"
#include "core/digest.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/prefs.h"
#include "core/text.h"

namespace orvane {

std::atomic<std::uint64_t> RUNNING_CLIENTS{0};
std::atomic<bool> LAUNCH_GUARD{false};

namespace {

constexpr char kAlreadyRunning[] = "game_already_running";

// Puts LAUNCH_GUARD back on every way out of the call that took it.
class LaunchGuardRelease {
 public:
  ~LaunchGuardRelease() { LAUNCH_GUARD.store(false); }
};

// The code the page words for a failed start of the client: Wine missing or
// not starting (the backend adds the system's reason after ": ", which only
// the log keeps); any other failure is "launch failed".
std::string start_failure_for_page(std::string_view error) {
  for (std::string_view code : {platform::kWineNotFound, platform::kWineNotStarted}) {
    // The code must be the whole text or be followed by ": ", so a longer word that merely begins
    // like a code does not match. "wine not found: reason" becomes "wine not found".
    if (error.starts_with(code) && (error.size() == code.size() || error.substr(code.size()).starts_with(": ")))
      return std::string(code);
  }
  return "launch failed";
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_alnum(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9'); }

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// with_account_line puts the name between quotes without escaping it; allowing only letters and
// digits keeps a quote or line break from the page out of the file.
bool is_hint_account(const std::string& account) {
  return account.size() >= 3 && account.size() <= 17 && std::all_of(account.begin(), account.end(), is_ascii_alnum);
}

// The account the login hint writes: the page's when it is a valid account
// name; else the armed game login's, so a session restored from the keyring
// (which the page knows by no account name) still gets the hint.
std::optional<std::string> hint_account(const std::optional<std::string>& given) {
  if (given && is_hint_account(*given)) return given;
  return armed_account();
}

// Cuts at white-space runs; true when the first two words are "set" and "accountName".
bool is_account_line(std::string_view line) {
  std::string_view rest = trim_unicode_ws(line);
  std::string_view words[2];
  for (std::string_view& word : words) {
    std::size_t end = 0;
    while (end < rest.size()) {
      // Steps by whole UTF-8 characters: continuation bytes (10xxxxxx) join their lead byte, so a
      // multi-byte space is tested as one character and never cut in half.
      std::size_t len = 1;
      while (end + len < rest.size() && (static_cast<unsigned char>(rest[end + len]) & 0xC0) == 0x80) ++len;
      if (trim_unicode_ws(rest.substr(end, len)).empty()) break;
      end += len;
    }
    word = rest.substr(0, end);
    rest = trim_unicode_ws(rest.substr(end));
  }
  // A line with fewer than two words leaves an empty word here and does not match.
  return equals_ignoring_ascii_case(words[0], "set") && equals_ignoring_ascii_case(words[1], "accountName");
}

std::string exit_code_text(std::optional<std::int32_t> code) {
  return code ? "Some(" + std::to_string(*code) + ")" : "None";
}

}  // namespace

std::string with_account_line(std::string_view text, std::string_view account_upper) {
  // One CRLF anywhere selects CRLF for the whole result; otherwise, and for empty text, it is LF.
  std::string_view separator = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  bool final_separator = text.empty() || text.back() == '\n';
  // kept holds views into this string and into text, so both must live until the result is joined.
  std::string new_line = "SET accountName \"" + std::string(account_upper) + "\"";

  std::vector<std::string_view> lines;
  // A line break at the very end yields no extra empty line; final_separator remembers it instead.
  for (std::string_view rest = text; !rest.empty();) {
    std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
  }
  std::vector<std::string_view> kept;
  bool replaced = false;
  for (std::string_view line : lines) {
    // The lossy copy serves only the test; the line that is kept is the original bytes.
    if (!is_account_line(utf8_lossy(line))) {
      kept.push_back(line);
    } else if (!replaced) {
      kept.push_back(new_line);
      replaced = true;
    }
  }
  if (!replaced) kept.push_back(new_line);

  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += separator;
    out += kept[i];
  }
  if (final_separator) out += separator;
  return out;
}

Result<bool> write_login_hint(const fs::path& config, const std::string& client_folder, const std::string& account,
                              std::uint64_t now) {
  std::string upper = ascii_upper(account);
  ClientExe client = TRY(resolve_client_exe(client_folder));
  fs::path config_wtf = client_path(client_path(client.folder, "WTF", EntryKind::folder), "Config.wtf", EntryKind::file);
  std::error_code ec;
  if (!fs::exists(fs::status(config_wtf, ec))) return false;  // the launcher never creates Config.wtf
  fs::path file = TRY(ensure_inside_client(client.folder, {"WTF", "Config.wtf"}));
  // Raw bytes: the lines we do not touch go back exactly as they were, whatever their encoding.
  std::string text = TRY(read_capped(file, kSmallFileCap));
  std::string new_text = with_account_line(text, upper);
  // Returning here leaves no backup and no journal behind when the name is already in place.
  if (new_text == text) return false;

  const fs::path fresh = file.parent_path() / ("Config.wtf.orvanekell-login-" + std::to_string(now) + ".bak");
  // An earlier hint's journal is passed in so that its backup can be reused; a second hint then
  // still leads back to the text from before the first. With now = 5 a new copy is named
  // Config.wtf.orvanekell-login-5.bak and lies beside the file.
  ChangeBackup kept = TRY(backup_before_change(read_login_hints_restore(config), file, fresh));
  // Keeps the hashes of both the original and the new text beside the two paths.
  RealmlistRestore journal{file, kept.path, kept.original_sha256, sha256_hex(new_text)};
  fs::create_directories(config, ec);
  if (ec) return fail("config dir unavailable");
  std::string journal_json = TRY(realmlist_restore_to_json(journal));
  // The journal goes first: if the second write fails, the client file is still the old one,
  // whereas the other order could leave a changed file with no record of its backup.
  TRY(write_file_atomic(config / kLoginHintsRestoreFile, journal_json));
  TRY(write_file_atomic(file, new_text));
  return true;
}

// Without a process service the answer is true, which makes launch_client refuse to start.
bool is_game_running(const Context& ctx) { return ctx.processes ? ctx.processes->is_game_running() : true; }

Status check_game_not_running(std::uint64_t running_clients, bool game_running) {
  if (running_clients != 0 || game_running) return fail(kAlreadyRunning);
  return {};
}

Result<std::unique_ptr<platform::ChildProcess>> start_client_process(const Context& ctx, const std::string& client_folder) {
  ClientExe client = TRY(resolve_client_exe(client_folder));
  if (!ctx.processes) return fail("launch failed");
  auto child = ctx.processes->start_client(client.exe, client.folder, ctx.env);
  if (!child) {
    // The full reason goes to the log, while the caller gets only the short code.
    append_launcher_log(ctx, "client start failed: " + child.error());
    return fail(start_failure_for_page(child.error()));
  }
  return std::move(*child);
}

std::optional<std::string> login_character(const std::optional<std::string>& character) {
  if (!character || character->size() < 2 || character->size() > 12 ||
      !std::all_of(character->begin(), character->end(), is_ascii_letter))
    return std::nullopt;
  return character;
}

fs::path login_profile_path(const fs::path& config, const fs::path& client) {
  fs::path data = client_path(client, "Data", EntryKind::folder);
  fs::path russian = config / "login-screen-ruRU.json";
  std::error_code ec;
  // client_path may return a match that is not a folder, so the kind is tested again. A client
  // with both locale folders gets the default profile.
  if (is_folder(client_path(data, "ruRU", EntryKind::folder)) && !is_folder(client_path(data, "enUS", EntryKind::folder)) &&
      fs::is_regular_file(russian, ec))
    return russian;
  return config / "login-screen.json";
}

RunningFlag new_running_flag() { return std::make_shared<std::atomic<bool>>(true); }

Result<std::uint32_t> launch_client(const Context& ctx, GameHost& host, const LaunchRequest& request) {
  bool expected = false;
  // Of two calls at once only one changes false to true. The release object is made after this
  // line, so a refused call cannot clear the flag of the call that holds it.
  if (!LAUNCH_GUARD.compare_exchange_strong(expected, true)) return fail(kAlreadyRunning);
  LaunchGuardRelease release_guard;

  TRY(check_game_not_running(RUNNING_CLIENTS.load(), is_game_running(ctx)));

  if (std::optional<std::string> account = hint_account(request.account)) {
    std::uint64_t now = unix_now_secs(*ctx.clock);
    fs::path config = TRY(app_config_dir(ctx));
    std::string folder = TRY(verified_client_folder(ctx));
    // A failed hint is only logged and the launch goes on, but failing to find either folder above
    // ends it.
    auto hint = write_login_hint(config, folder, *account, now);
    append_launcher_log(ctx, !hint ? "login hint refused" : *hint ? "login hint written" : "login hint unchanged");
  }
  std::optional<std::string> character = login_character(request.character);

  std::string folder = TRY(verified_client_folder(ctx));
  fs::path config = TRY(app_config_dir(ctx));
  fs::path profile = login_profile_path(config, folder);

  // Checked again right before the start, because a client may have appeared while the hint was
  // being written. LAUNCH_GUARD stops only other launch_client calls, not clients started in other
  // ways.
  TRY(check_game_not_running(RUNNING_CLIENTS.load(), is_game_running(ctx)));
  std::unique_ptr<platform::ChildProcess> child = TRY(start_client_process(ctx, folder));
  std::uint32_t pid = child->pid();
  // Counted only after a successful start; from here the exit watcher, or its failure path, has to
  // take the count back.
  RUNNING_CLIENTS.fetch_add(1);
  RunningFlag running = new_running_flag();

  // Holds host by reference, so host must outlive whatever keeps this callback.
  EmitEvent emit = [&host](const std::string& event, Json payload) { host.emit(event, std::move(payload)); };
  spawn_auto_login(ctx, emit, AutoLoginJob{profile, pid, running, character});
  append_launcher_log(ctx, "client started pid=" + std::to_string(pid));
  track_game_start(ctx, Json::object());

  bool minimize_to_tray = load_prefs(config).minimize_to_tray;
  // Hidden before the watcher starts, so a client that exits at once cannot have its window
  // restored first and hidden afterwards.
  if (minimize_to_tray) host.hide_main_window_to_tray();
  spawn_exit_watcher(ctx, host, ExitWatch{std::move(child), running, pid, minimize_to_tray});
  return pid;
}

void spawn_exit_watcher(const Context& ctx, GameHost& host, ExitWatch watch) {
  // Copied before watch is moved from, because the failure path below still needs both.
  RunningFlag running = watch.running;
  std::uint32_t pid = watch.pid;
  // std::function needs a copyable callable, and ExitWatch owns a unique_ptr; the shared_ptr makes
  // the lambda copyable. ctx and host are captured by reference and must outlive the detached
  // thread.
  auto shared = std::make_shared<ExitWatch>(std::move(watch));
  bool started = host.start_thread([&ctx, &host, shared] { watch_client_exit(ctx, host, std::move(*shared)); });
  if (started) return;
  mark_client_exited(running);
  RUNNING_CLIENTS.fetch_sub(1);
  append_launcher_log(ctx, "client exit watch failed to start pid=" + std::to_string(pid));
}

void watch_client_exit(const Context& ctx, GameHost& host, ExitWatch watch) {
  // Blocks this thread until the client has exited; a missing code is logged as "None", and exit
  // code 0 as "Some(0)".
  std::optional<std::int32_t> code = watch.child->wait();
  // The flag and count change before the page is told, so a page that asks to launch again on this
  // event does not meet the old count.
  mark_client_exited(watch.running);
  RUNNING_CLIENTS.fetch_sub(1);
  append_launcher_log(ctx, "client exited pid=" + std::to_string(watch.pid) + " code=" + exit_code_text(code));
  if (watch.restore_window) host.show_main_window();
  host.emit(kClientExitEvent, Json(watch.pid));
}

}  // namespace orvane
