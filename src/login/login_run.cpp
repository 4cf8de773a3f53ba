/*
 * Waits for the game's login form, clicks it and types the session's credentials, then hands over
 * to character selection. run_auto_login takes the run-wide lock, opens the input and holds Esc;
 * LoginLoop polls until the form has stood still, then click_sequence clicks and type_credentials
 * types. AUTO_LOGIN_LOCK is taken first and the session lock inside it. The attempt is repeated
 * only when other input interrupts it before typing; once typing has begun there is no second try.
 * A changed generation or a cleared running flag ends the run silently.
 */
#include "login/login_run.h"

#include <algorithm>
#include <utility>

#include "core/log.h"
#include "login/character_selection.h"
#include "platform/facility_texts.h"

namespace orvane {

using platform::CaptureFrame;
using platform::GameInput;
using platform::WindowId;

// A second run blocks on this until the first has ended, character selection included. Code that
// needs both locks must take this one before the session lock, or two threads could wait for each
// other.
std::mutex AUTO_LOGIN_LOCK;

namespace {

constexpr char kOpening[] = "Ожидаю форму входа в активном окне игры. Esc — отменить автовход.";
constexpr const char* kNoRecognition = platform::kNoLoginRecognitionText;  // names this build's recogniser
constexpr char kNoCancelKey[] = "Не удалось включить отмену по Esc. Войди вручную.";
constexpr char kNoGameInput[] =
    "Автовход недоступен: нет доступа к экрану и вводу игры (нужен сеанс X11). Войди в игру вручную.";
constexpr char kEscCancelled[] = "Автовход отменён клавишей Esc.";
constexpr char kFocusChanged[] = "Автовход отменён: окно или фокус изменились.";
constexpr char kFormChanged[] = "Автовход отменён: форма или фокус изменились. Войди вручную.";
constexpr char kOtherInput[] = "Автовход отменён: обнаружен другой ввод или смена окна.";
constexpr char kClickFailed[] = "Не удалось выбрать поле логина. Войди вручную.";
constexpr char kPaused[] = "Ввод приостановлен: останови мышь, и автовход продолжится.";
constexpr char kUntypable[] =
    "Логин или пароль нельзя набрать в текущей раскладке клавиатуры. Ничего не отправлено; войди вручную.";
constexpr char kTypingIncomplete[] = "Ввод не завершён. Проверь поля вручную; автоматического повтора нет.";
constexpr char kSent[] =
    "Данные для входа отправлены. Успешный вход ещё не подтверждён; ожидаю экран персонажей до 60 секунд. Esc — "
    "отмена. Очередь и ошибки игры автоматически не распознаются.";
constexpr char kSentNoCharacter[] =
    "Данные для входа отправлены; результат входа не подтверждён. Продолжи вручную: имя персонажа отсутствует или "
    "не поддерживается автовыбором.";

constexpr std::uint64_t kBlackLevel = 7;       // a channel at most this dark counts as black
// Has to stay equal to the matcher's own limit of 16, or waiting_text would explain a mismatch by
// scaling when none took place.
constexpr std::uint64_t kSizeTolerance = 16;  // an imported profile matches this close without scaling

std::uint64_t size_difference(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

bool all_black(const CaptureFrame& frame) {
  for (std::size_t i = 0; i + 3 < frame.pixels.size(); i += 4)
    if (frame.pixels[i] > kBlackLevel || frame.pixels[i + 1] > kBlackLevel || frame.pixels[i + 2] > kBlackLevel)
      return false;
  return true;
}

FrameView view_of(const CaptureFrame& frame) { return {frame.width, frame.height, frame.pixels}; }

std::string size_text(std::uint64_t width, std::uint64_t height) {
  return std::to_string(width) + "×" + std::to_string(height);
}

// Holds the cancel key for the run and gives it back on every way out.
class CancelKey {
 public:
  explicit CancelKey(GameInput& input) : input_(input), held_(input.grab_cancel_key()) {}
  ~CancelKey() {
    if (held_) input_.release_cancel_key();
  }
  CancelKey(const CancelKey&) = delete;
  CancelKey& operator=(const CancelKey&) = delete;
  bool held() const { return held_; }

 private:
  GameInput& input_;
  bool held_;
};

// The run's loop: polls until an end; the click sequence is one step of it.
class LoginLoop {
 public:
  LoginLoop(const LoginRun& run, std::optional<Profile>& profile) : run_(run), profile_(profile) {}

  // True when the credentials were typed completely (then character
  // selection may follow); false on every other end, reported or silent.
  bool run();

 private:
  enum class Step { next_poll, typed, ended };
  // paused is the one result that leads back to polling; incomplete means part of the keys may
  // have gone out, so it ends the run.
  enum class Typing { sent, incomplete, paused, ended };

  Step poll();
  Step click_sequence(WindowId window, const CaptureFrame& frame, Point click);
  Typing type_credentials(WindowId window, const CaptureFrame& frame, Point click,
                          const std::optional<CaptureFrame>& second, std::uint32_t click_tick);
  // The click sequence's silent end: stale, past the time limit, or disarmed.
  bool ends_silently(const LoginSession& session) const;
  void pause_for_input();
  bool pause_condition(Point screen, std::uint32_t click_tick);

  // Must stay above input_, whose initialiser reads it: members are initialised in order of
  // declaration.
  const LoginRun& run_;
  GameInput& input_ = run_.input;
  std::optional<Profile>& profile_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point next_recognition_;
  WaitingReports waiting_;
  QuietInput quiet_;
  StableMatch stable_;
};

bool LoginLoop::run() {
  // Recognition is due at once, so the first usable frame does not wait for the interval. start_
  // is not moved again, so attempts interrupted by the player share the same time limit.
  start_ = next_recognition_ = run_.now();
  run_.report("waiting_input", kOpening);
  for (;;) {
    switch (poll()) {
      case Step::next_poll:
        continue;
      case Step::typed:
        return true;
      case Step::ended:
        return false;
    }
  }
}

LoginLoop::Step LoginLoop::poll() {
  if (run_.stale()) return Step::ended;
  if (login_run_timed_out(run_.seconds_since(start_))) {
    run_.report("timed_out", login_timed_out_text(waiting_.last()));
    return Step::ended;
  }
  if (input_.cancel_requested()) {
    run_.report("cancelled", kEscCancelled);
    return Step::ended;
  }

  std::optional<WindowId> window = input_.foreground_game_window(run_.pid);
  bool keys_released = input_.no_keys_down();
  // Polled even with no game window in front or a key held down, so the count of quiet polls has
  // no gaps.
  bool quiet = quiet_.poll(input_.last_input_tick());
  std::optional<CaptureFrame> frame;
  if (window && keys_released && quiet) frame = input_.capture_game_client_area(*window);

  // A held profile is matched on every frame; the slow path (text
  // recognition) runs at most every 2 s and only when that fails.
  std::optional<Point> click;
  if (frame && profile_) click = match_login_profile(*profile_, view_of(*frame));
  if (frame && !click && run_.now() >= next_recognition_) {
    if (run_.ocr) profile_ = recognise_login_profile(view_of(*frame), std::move(profile_), *run_.ocr);
    // Counted from the end of the recognition, however long it took, so slow ones do not follow
    // each other without a break.
    next_recognition_ = run_.now() + kSlowRecognitionEvery;
    if (profile_) click = match_login_profile(*profile_, view_of(*frame));
  }

  if (click) {
    // Window, frame position, size and click must be equal over successive polls, so a form still
    // moving or being resized is not clicked.
    if (stable_.confirm({*window, frame->x, frame->y, frame->width, frame->height, *click}))
      return click_sequence(*window, *frame, *click);
    run_.pause(kLoginPollPause);
    return Step::next_poll;
  }
  std::string text = waiting_text({window.has_value(), keys_released, quiet, frame ? &*frame : nullptr,
                                   profile_ ? &*profile_ : nullptr});
  if (waiting_.changed(text)) run_.report("waiting_input", text);
  run_.pause(kLoginPollPause);
  stable_.reset();
  return Step::next_poll;
}

// The run's own click should still be the newest input. A newer tick and a failed reading both
// differ from the expected pair, so either one pauses the run.
bool LoginLoop::pause_condition(Point screen, std::uint32_t click_tick) {
  return !input_.no_keys_down() || input_.last_input_tick() != platform::InputTick{true, click_tick} ||
         !input_.cursor_near(screen.x, screen.y);
}

// The player moved after the click: wait for quiet again and start over.
void LoginLoop::pause_for_input() {
  run_.pause(kLoginPollPause);
  quiet_.reset();
  stable_.reset();
}

// The session lock is held from each check to the action it guards, so the
// credentials cannot change between the last check and the typing.
LoginLoop::Step LoginLoop::click_sequence(WindowId window, const CaptureFrame& frame, Point click) {
  const Point screen{frame.x + click.x, frame.y + click.y};
  platform::ClickResult clicked;
  {
    // The braces end this lock before the pause and the second capture, so the session is not
    // blocked meanwhile; type_credentials takes it again and repeats the checks. Reports made
    // inside pass the held session, because the other overload would lock once more.
    auto session = lock_login_session();
    if (ends_silently(*session)) return Step::ended;
    if (input_.cancel_requested() || input_.foreground_game_window(run_.pid) != window || !input_.no_keys_down() ||
        input_.root_window_at(screen.x, screen.y) != window) {
      run_.report(*session, "cancelled", kFocusChanged);
      return Step::ended;
    }
    clicked = input_.click_at(screen.x, screen.y);
    if (!clicked.sent) {
      run_.report(*session, "failed", kClickFailed);
      return Step::ended;
    }
  }

  run_.pause(kClickRecheckPause);
  std::optional<CaptureFrame> second = input_.capture_game_client_area(window);
  switch (type_credentials(window, frame, click, second, clicked.tick)) {
    case Typing::ended:
      return Step::ended;
    case Typing::paused:
      pause_for_input();
      return Step::next_poll;
    case Typing::incomplete:
      run_.report("failed", kTypingIncomplete);
      return Step::ended;
    case Typing::sent:
      run_.report("sent_unconfirmed", kSent);
      return Step::typed;
  }
  return Step::ended;
}

// The checks come in groups: what ends the run, what only pauses it, and, once the key events are
// built, both kinds again. No key is sent before the last of them.
LoginLoop::Typing LoginLoop::type_credentials(WindowId window, const CaptureFrame& frame, Point click,
                                              const std::optional<CaptureFrame>& second, std::uint32_t click_tick) {
  const Point screen{frame.x + click.x, frame.y + click.y};
  auto session = lock_login_session();
  if (ends_silently(*session)) return Typing::ended;
  // The second capture shows the form after the click. An empty match does not equal the click, so
  // a form that is gone and one that moved both count as changed.
  bool same_form = second && second->x == frame.x && second->y == frame.y && profile_ &&
                   match_login_profile(*profile_, view_of(*second)) == click;
  if (input_.cancel_requested() || input_.foreground_game_window(run_.pid) != window ||
      input_.root_window_at(screen.x, screen.y) != window || !same_form) {
    run_.report(*session, "cancelled", kFormChanged);
    return Typing::ended;
  }
  if (pause_condition(screen, click_tick)) {
    run_.report(*session, "paused", kPaused);
    return Typing::paused;
  }

  const GameCredentials& credentials = *session->credentials;
  auto inputs = input_.build_credential_inputs(credentials.account.view(), credentials.password.view());
  if (!inputs) {
    append_launcher_log(run_.ctx, "game login: typing refused: " + inputs.error());
    run_.report(*session, "failed", kUntypable);
    return Typing::ended;
  }
  // Focus or Esc may have changed while the events were built, hence the second round. From here
  // on each way out wipes the events, since they hold the credentials.
  if (input_.cancel_requested() || input_.foreground_game_window(run_.pid) != window || !run_.running->load()) {
    inputs->wipe();
    run_.report(*session, "cancelled", kOtherInput);
    return Typing::ended;
  }
  if (pause_condition(screen, click_tick)) {
    inputs->wipe();
    run_.report(*session, "paused", kPaused);
    return Typing::paused;
  }
  // Taken before wipe(), which may empty the list. A smaller number sent means the fields may be
  // partly filled, and typing again would add to them, so the run ends.
  const std::size_t total = inputs->size();
  const std::size_t sent = input_.send_inputs(window, run_.pid, *inputs);
  inputs->wipe();
  return sent == total ? Typing::sent : Typing::incomplete;
}

bool LoginLoop::ends_silently(const LoginSession& session) const {
  return run_.stale(session) || login_run_timed_out(run_.seconds_since(start_)) || !session.credentials;
}

// After a complete typing: character selection when the launch named a
// character and its profile loads; otherwise the second report ends the run.
void hand_off(const LoginRun& run, const std::optional<CharacterRequest>& character) {
  if (!character) {
    run.report("sent_unconfirmed", kSentNoCharacter);
    return;
  }
  auto profile = load_character_profile(character->profile, character->name);
  if (!profile) {
    run.report("sent_unconfirmed", "Данные для входа уже отправлены. " + profile.error() +
                                       " Продолжи в игре вручную; повторной отправки не будет.");
    return;
  }
  run_character_select(run, *profile, character->name);
}

}  // namespace

std::optional<CharacterRequest> character_request(const AutoLoginJob& job) {
  if (!job.character) return std::nullopt;
  // The character profile is looked for next to the login profile: for profiles/login.json it is
  // profiles/character-screen.json.
  fs::path beside = job.profile;
  beside.replace_filename("character-screen.json");
  return CharacterRequest{*job.character, std::move(beside)};
}

bool LoginRun::stale(const LoginSession& session) const {
  return session.generation != generation || !running->load();
}

// The temporary lock lives until the end of the full expression, so the session stays locked while
// it is compared. A caller already holding it has to use the other overload.
bool LoginRun::stale() const { return stale(*lock_login_session()); }

std::chrono::steady_clock::time_point LoginRun::now() const { return ctx.clock->steady_now(); }

// duration_cast drops the fraction: 59.9 seconds count as 59, so login_run_timed_out first holds
// at 60.
std::int64_t LoginRun::seconds_since(std::chrono::steady_clock::time_point start) const {
  return std::chrono::duration_cast<std::chrono::seconds>(now() - start).count();
}

void LoginRun::pause(std::chrono::milliseconds duration) const { ctx.clock->sleep_for(duration); }

void LoginRun::report(std::string_view phase, std::string_view text) const { report(*lock_login_session(), phase, text); }

void LoginRun::report(const LoginSession& held, std::string_view phase, std::string_view text) const {
  if (!stale(held)) emit_login_status(ctx, emit, phase, text);
}

void run_auto_login(const Context& ctx, const EmitEvent& emit, std::uint32_t pid, const RunningFlag& running,
                    std::uint64_t generation, std::optional<Profile>& profile,
                    const std::optional<CharacterRequest>& character) {
  std::lock_guard whole_run(AUTO_LOGIN_LOCK);  // released last, after character selection
  {
    // Waiting for the run-wide lock may have taken long, so the run is checked once it has the
    // lock, not before.
    auto session = lock_login_session();
    if (session->generation != generation || !running->load()) return;
  }
  // The reports before the loop: silent once the client exited or the session moved on.
  auto report = [&](std::string_view phase, std::string_view text) {
    auto session = lock_login_session();
    if (session->generation == generation && running->load()) emit_login_status(ctx, emit, phase, text);
  };
  platform::Ocr* ocr = ctx.ocr;
  bool can_recognise = ocr && (ocr->language_available("en-US") || ocr->language_available("ru-RU"));
  if (!profile && !can_recognise) {
    report("unavailable", kNoRecognition);
    return;
  }
  auto input = ctx.game_input ? ctx.game_input->open() : Result<std::unique_ptr<GameInput>>(fail("no backend"));
  if (!input) {
    append_launcher_log(ctx, "game login: no game input: " + input.error());
    report("unavailable", kNoGameInput);
    return;
  }
  // Declared after input, so the key is released before the input is closed. It stays held through
  // hand_off.
  CancelKey cancel_key(**input);
  if (!cancel_key.held()) {
    report("unavailable", kNoCancelKey);
    return;
  }
  const LoginRun run{ctx, emit, **input, ocr, pid, running, generation};
  if (LoginLoop(run, profile).run()) hand_off(run, character);
}

bool login_run_timed_out(std::int64_t elapsed_seconds) { return elapsed_seconds > 59; }

std::string login_timed_out_text(std::string_view last_waiting_text) {
  return "Автовход остановлен через 60 секунд. " + std::string(last_waiting_text) + " Войди вручную.";
}

// A first successful reading counts as 1 and each equal tick adds one, so ticks 5, 5, 5 give 1, 2,
// 3 and a following 6 goes back to 1. A failed reading gives 0 and clears the previous tick, so
// the next good one starts at 1 again.
bool QuietInput::poll(platform::InputTick tick) {
  if (tick.read && previous_ && *previous_ == tick.tick) {
    // Stops at 255 so that a long idle time cannot overflow the count.
    if (quiet_ < 255) ++quiet_;
  } else {
    quiet_ = tick.read ? 1 : 0;
  }
  previous_ = tick.read ? std::optional(tick.tick) : std::nullopt;
  return tick.read && quiet_ >= kQuietPollsNeeded;
}

void QuietInput::reset() {
  quiet_ = 0;
  previous_.reset();
}

// count_ runs one ahead: a new match stores 2, meaning the next equal one is the second in a row.
// With a need of 3, the first two polls leave 2 and 3, and the third returns true. A different
// match starts again at 2.
bool StableMatch::confirm(const MatchRecord& match) {
  bool same = held_ && *held_ == match;
  if (same && count_ >= kStableMatchesNeeded) return true;
  count_ = (same ? count_ : 1) + 1;
  held_ = match;
  return false;
}

void StableMatch::reset() {
  held_.reset();
  count_ = 1;
}

// Names the first condition poll() found unmet, in the order it needs them, since a later one says
// nothing while an earlier one fails: without quiet, for instance, no frame is captured at all.
std::string waiting_text(const PollView& poll) {
  if (!poll.game_in_front) return "Ожидаю активное окно игры, запущенной лаунчером.";
  if (!poll.keys_released) return "Ожидаю отпускания клавиш и кнопок мыши.";
  if (!poll.quiet) return "Ожидаю остановки мыши и ввода, затем продолжу автовход.";
  if (!poll.frame) return "Не удалось получить кадр окна игры.";
  if (!poll.profile) {
    return "Автоматически распознаю стандартную английскую или русскую форму входа игры. Импорт профиля не "
           "требуется.";
  }
  const platform::CaptureFrame& frame = *poll.frame;
  const Profile& profile = *poll.profile;
  // A profile of 1276 × 717 without exact_size and a frame of 1920 × 1080 differ by 644 and 363,
  // so the last text, naming both sizes, is chosen. With exact_size the size difference is not
  // offered as the reason.
  bool near_size = profile.exact_size || (size_difference(profile.width, frame.width) <= kSizeTolerance &&
                                          size_difference(profile.height, frame.height) <= kSizeTolerance);
  if (near_size && all_black(frame)) return "Захват возвращает чёрный кадр игры.";
  if (near_size)
    return "Кадр " + size_text(frame.width, frame.height) + " получен, но подписи формы не совпали с образцом.";
  return "Кадр " + size_text(frame.width, frame.height) + ", образец " + size_text(profile.width, profile.height) +
         ": подписи не совпали с учётом масштаба. Нужен образец текущего режима.";
}

bool WaitingReports::changed(const std::string& text) {
  if (text == last_) return false;
  last_ = text;
  return true;
}

}  // namespace orvane
