/*
 * Polls the game window until the wanted character is shown steadily, then clicks its entry or
 * Enter World. Each poll first looks for reasons to stop, then captures and matches a frame and
 * feeds the sighting to SightingStability; only a long enough run of identical sightings leads to
 * click(). That method checks everything again under the login session lock before it sends the
 * click. A click on the name keeps the loop going with the click's place and input time
 * remembered, while Enter World ends it.
 */
#include "login/character_selection.h"

#include <chrono>
#include <utility>

#include "platform/facility_texts.h"

namespace orvane {

using platform::CaptureFrame;
using platform::GameInput;
using platform::InputTick;
using platform::WindowId;

namespace {

constexpr const char* kNoEnglishRecognition = platform::kNoEnglishRecognitionText;  // names this build's recogniser
constexpr char kScreenRecognised[] =
    "Экран выбора персонажа распознан. Проверяю выбранного персонажа и устойчивость экрана; Esc — отмена.";
constexpr char kEscCancelled[] = "Выбор персонажа отменён клавишей Esc.";
constexpr char kInputAfterClick[] = "Выбор персонажа отменён: обнаружен другой ввод или смена окна.";
constexpr char kChangedBeforeClick[] = "Выбор персонажа отменён: экран или ввод изменились.";
constexpr char kTimedOutFound[] =
    "Автовыбор остановлен через 60 секунд: экран персонажей был распознан, но устойчивое выделение не "
    "подтверждено. Продолжи вручную. Повторной отправки логина и пароля не будет.";
constexpr char kTimedOutNeverFound[] =
    "За 60 секунд экран выбора персонажа не подтверждён. Возможны очередь, ошибка входа, недоступность сервера "
    "или загрузка — причину лаунчер не распознал. Проверь сообщение в игре и продолжи вручную. Логин и пароль "
    "повторно не отправляются.";
constexpr char kClickFailed[] = "Не удалось нажать кнопку игры. Продолжи вручную.";
constexpr char kEnterWorldSent[] =
    "Ввод отправлен. Нажата «Enter World» для выбранного персонажа; проверь загрузку мира.";

// Tested at the start of a poll and again under the lock, as the second capture before a click
// takes time too.
constexpr std::int64_t kSelectLimitSeconds = 60;

// The loop's state between polls.
class SelectLoop {
 public:
  // run and profile are held by reference and the name as a view, so all three must outlive the
  // loop.
  SelectLoop(const LoginRun& run, const CharacterProfile& profile, std::string_view name)
      : run_(run), profile_(profile), name_(name) {}

  void run();

 private:
  enum class Step { next_poll, ended };

  Step poll();
  Step click(const CharacterSighting& sighting, InputTick tick_at_poll);
  std::optional<CharacterSighting> sight(WindowId window);
  bool timed_out() const { return run_.seconds_since(start_) >= kSelectLimitSeconds; }
  void report_time_out() const { run_.report("timed_out", announced_ ? kTimedOutFound : kTimedOutNeverFound); }

  const LoginRun& run_;
  // Initialised from run_, so it must stay declared after it.
  GameInput& input_ = run_.input;
  const CharacterProfile& profile_;
  std::string_view name_;
  std::chrono::steady_clock::time_point start_;
  // Makes the recognised-screen report go out once and selects the text used on time-out.
  bool announced_ = false;
  SightingStability stability_;
  // After a click on the name entry: where, and the input time it carried.
  std::optional<Point> name_click_;
  std::uint32_t name_click_tick_ = 0;
};

void SelectLoop::run() {
  start_ = run_.now();
  while (poll() == Step::next_poll) run_.pause(kLoginPollPause);
}

std::optional<CharacterSighting> SelectLoop::sight(WindowId window) {
  std::optional<CaptureFrame> frame = input_.capture_game_client_area(window);
  if (!frame) return std::nullopt;
  const FrameView view{frame->width, frame->height, frame->pixels};
  // Without a recogniser the name is one the profile lists (checked at the
  // start), and the glyph path needs none.
  CharacterMatch match = run_.ocr ? find_character(profile_, name_, view, *run_.ocr)
                                  : find_character_by_glyph(profile_, name_, view);
  if (match.state == CharacterState::not_found) return std::nullopt;
  return CharacterSighting{window, frame->x, frame->y, frame->width, frame->height, match};
}

SelectLoop::Step SelectLoop::poll() {
  // A stale run ends without a report.
  if (run_.stale()) return Step::ended;
  if (input_.cancel_requested()) {
    run_.report("cancelled", kEscCancelled);
    return Step::ended;
  }
  if (timed_out()) {
    report_time_out();
    return Step::ended;
  }
  std::optional<WindowId> window = input_.foreground_game_window(run_.pid);
  // Read before the capture, so input that arrives during capture or recognition shows up as a
  // changed time in click().
  InputTick tick = input_.last_input_tick();

  // Once the name was clicked nothing else may have touched the game.
  if (name_click_ && (tick != InputTick{true, name_click_tick_} || !input_.cursor_near(name_click_->x, name_click_->y) ||
                      !window || !input_.no_keys_down())) {
    // An unreadable input time also ends up here, since it differs from the expected InputTick.
    // Before the name click a missing window or a held key only delays the loop; after it, either
    // one cancels.
    run_.report("cancelled", kInputAfterClick);
    return Step::ended;
  }

  std::optional<CharacterSighting> sighting;
  if (window && input_.no_keys_down()) sighting = sight(*window);
  if (!sighting) {
    // One poll without a usable sighting throws away the whole count.
    stability_.reset();
    return Step::next_poll;
  }
  if (!announced_) {
    run_.report("sent_unconfirmed", kScreenRecognised);
    announced_ = true;
  }
  if (stability_.observe(*sighting, tick) < kStableMatchesNeeded) return Step::next_poll;
  // The name was clicked and the entry does not show as selected yet: give
  // the game time; the count goes on growing.
  if (name_click_ && sighting->match.state == CharacterState::found) return Step::next_poll;
  // After a name click only a selected entry gets this far, so the name is clicked at most once
  // and the next click is Enter World.
  return click(*sighting, tick);
}

SelectLoop::Step SelectLoop::click(const CharacterSighting& sighting, InputTick tick_at_poll) {
  const bool enter_world = sighting.match.state == CharacterState::selected;
  const Point target = enter_world ? sighting.match.enter_world : sighting.match.name;
  // Frame coordinates plus the frame's origin: target (40, 8) in a frame at (300, 200) is clicked
  // at (340, 208).
  const Point screen{sighting.x + target.x, sighting.y + target.y};
  // Done before the lock is taken, so capture and recognition do not hold up the session.
  std::optional<CharacterSighting> again = sight(sighting.window);

  platform::ClickResult clicked;
  {
    auto session = lock_login_session();
    if (run_.stale(*session)) return Step::ended;
    if (timed_out()) {
      // The text for a recognised screen always fits here, because poll() announces the screen
      // before it can call click().
      run_.report(*session, "timed_out", kTimedOutFound);
      return Step::ended;
    }
    bool same_screen = again && again->match == sighting.match && again->x == sighting.x && again->y == sighting.y;
    // Sightings with unreadable input times can still add up to a stable count, but a click needs
    // a readable one. The root window test refuses a point covered by another window.
    if (input_.cancel_requested() || input_.foreground_game_window(run_.pid) != sighting.window ||
        !input_.no_keys_down() || !tick_at_poll.read || input_.last_input_tick() != tick_at_poll ||
        input_.root_window_at(screen.x, screen.y) != sighting.window || !same_screen) {
      run_.report(*session, "cancelled", kChangedBeforeClick);
      return Step::ended;
    }
    // Sent while the lock is still held, so the session stays locked between the stale check and
    // the click.
    clicked = input_.click_at(screen.x, screen.y);
    if (!clicked.sent) {
      run_.report(*session, "failed", kClickFailed);
      return Step::ended;
    }
  }
  if (enter_world) {
    run_.report("enter_world_sent", kEnterWorldSent);
    return Step::ended;
  }
  // The selection must now show on three further identical polls.
  name_click_ = screen;
  // The following polls must read exactly this input time; a later one means other input.
  name_click_tick_ = clicked.tick;
  stability_.reset();
  return Step::next_poll;
}

}  // namespace

int SightingStability::observe(const CharacterSighting& sighting, InputTick tick) {
  // The last-input time is unchanged since the previous sighting: read at
  // both with one value, or read at neither.
  bool same_input = last_tick_ && last_tick_->read == tick.read && (!tick.read || last_tick_->tick == tick.tick);
  // The input time is compared with the previous sighting, not the first. Identical sightings with
  // times 500, 500, 700, 700, 700 count 1, 2, 1, 2, 3.
  if (reference_ && *reference_ == sighting && same_input) {
    ++count_;
  } else {
    reference_ = sighting;
    count_ = 1;
  }
  last_tick_ = tick;
  return count_;
}

// last_tick_ may stay, because without a reference the next sighting starts at 1 anyway.
void SightingStability::reset() {
  reference_.reset();
  count_ = 0;
}

void run_character_select(const LoginRun& run, const CharacterProfile& profile, std::string_view name) {
  // A listed name needs no recogniser, so its language is not even queried. For other names this
  // test guarantees that sight() has one to use.
  if (!is_known_character(profile.names, name) && !(run.ocr && run.ocr->language_available("en-US"))) {
    run.report("sent_unconfirmed", kNoEnglishRecognition);
    return;
  }
  SelectLoop(run, profile, name).run();
}

}  // namespace orvane
