#pragma once
// The automatic login of one launch: waits until the started client's window
// is in front and the player has stopped touching mouse and keyboard, finds
// the login form in a capture of the window, clicks the account field and
// types the session's game account and password, at most once. Character
// selection follows when the launch named a character.
//
// Every outcome goes to the page and the launcher log through
// emit_login_status; a run whose session generation changed (credentials set
// or cleared, a profile import, a newer launch) or whose client exited ends
// at its next check without a word. Nothing is retried after typing.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "login/login_recognition.h"
#include "login/login_session.h"
#include "login/screen_profile.h"
#include "platform/game_input.h"

namespace orvane {

namespace fs = std::filesystem;

inline constexpr std::chrono::milliseconds kLoginPollPause{250};
inline constexpr std::chrono::milliseconds kClickRecheckPause{200};
inline constexpr std::chrono::seconds kSlowRecognitionEvery{2};
inline constexpr std::uint8_t kQuietPollsNeeded = 3;
inline constexpr int kStableMatchesNeeded = 3;

// Held for a whole run, character selection included: runs never overlap. A
// newer run waits here for the older one, which ends at its next check
// because the newer launch raised the generation.
extern std::mutex AUTO_LOGIN_LOCK;

// The character-screen profile beside the login profile, and the wanted name.
struct CharacterRequest {
  std::string name;
  fs::path profile;
};
std::optional<CharacterRequest> character_request(const AutoLoginJob& job);

// One launch's run as its checks see it; character selection shares it.
struct LoginRun {
  const Context& ctx;
  const EmitEvent& emit;
  platform::GameInput& input;
  platform::Ocr* ocr = nullptr;  // none: no text recognition here
  std::uint32_t pid = 0;
  RunningFlag running;
  std::uint64_t generation = 0;

  // The session moved on (another generation) or the client exited: the
  // run ends without a report.
  bool stale(const LoginSession& session) const;
  bool stale() const;  // takes the session lock for the moment
  std::chrono::steady_clock::time_point now() const;
  // Whole seconds since `start`.
  std::int64_t seconds_since(std::chrono::steady_clock::time_point start) const;
  void pause(std::chrono::milliseconds duration) const;
  // Sends the report unless the run is stale, checked under the session lock
  // that is held while the report goes out: the exit watcher clears the
  // running flag under that lock, so no report follows the client's exit.
  void report(std::string_view phase, std::string_view text) const;
  // The same for a caller that already holds the session lock.
  void report(const LoginSession& held, std::string_view phase, std::string_view text) const;
};

// "More than 59 whole seconds" since the start of the login run.
bool login_run_timed_out(std::int64_t elapsed_seconds);
// The time-out report, naming what the run was waiting for last.
std::string login_timed_out_text(std::string_view last_waiting_text);

// Quiet input: the same last-input tick read on consecutive polls. The first
// poll that reads a tick counts 1; the condition holds from the third.
class QuietInput {
 public:
  // Takes this poll's reading; answers whether the input is quiet now.
  bool poll(platform::InputTick tick);
  void reset();

 private:
  std::uint8_t quiet_ = 0;  // saturates at 255
  std::optional<std::uint32_t> previous_;
};

// What a poll saw when the profile matched: the click follows the third
// consecutive poll with an identical match.
struct MatchRecord {
  platform::WindowId window = 0;
  std::int32_t x = 0, y = 0;  // the frame's origin on the screen
  std::uint32_t width = 0, height = 0;
  Point click;  // frame coordinates
  bool operator==(const MatchRecord&) const = default;
};

class StableMatch {
 public:
  // True when this match is the same as the held one and enough came before:
  // click now. Otherwise it is held and counted.
  bool confirm(const MatchRecord& match);
  void reset();

 private:
  std::optional<MatchRecord> held_;
  int count_ = 1;
};

// What a poll found before it chose its waiting text.
struct PollView {
  bool game_in_front = false;
  bool keys_released = false;
  bool quiet = false;
  const platform::CaptureFrame* frame = nullptr;  // none unless the three above hold
  const Profile* profile = nullptr;
};

// The first waiting text that applies to the poll.
std::string waiting_text(const PollView& poll);

// Reports a waiting text only when it differs from the last one reported.
class WaitingReports {
 public:
  bool changed(const std::string& text);  // true: report it; it becomes the last
  const std::string& last() const { return last_; }

 private:
  std::string last_;
};

// The run itself, from the start of the launch's thread (after the login
// profile was loaded; recognition may replace it with a built-in one).
// Takes AUTO_LOGIN_LOCK, opens the game input and takes the cancel key.
void run_auto_login(const Context& ctx, const EmitEvent& emit, std::uint32_t pid, const RunningFlag& running,
                    std::uint64_t generation, std::optional<Profile>& profile,
                    const std::optional<CharacterRequest>& character);

}  // namespace orvane
