// The automatic login run on the injected clock against a fake game: the
// pure rules as tables (quiet input, stable matches, waiting texts and their
// de-duplication, the time limit), then whole runs: success, a pause after
// the click, Esc, focus and form changes, silent ends, typing that cannot or
// does not complete, the hand-off to character selection, and the password
// kept out of every report and log line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/log.h"
#include "login/login_run.h"
#include "profile_fixtures.h"
#include "support/fake_clock.h"
#include "support/fake_game_input.h"
#include "support/scripted_ocr.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using platform::CaptureFrame;
using platform::InputTick;
using test::FakeGame;
using Event = std::pair<std::string, std::string>;

constexpr char kPassword[] = "s3cr#tPass!";
constexpr char kOpening[] = "Ожидаю форму входа в активном окне игры. Esc — отменить автовход.";
constexpr char kNotInFront[] = "Ожидаю активное окно игры, запущенной лаунчером.";
constexpr char kKeysDown[] = "Ожидаю отпускания клавиш и кнопок мыши.";
constexpr char kNotQuiet[] = "Ожидаю остановки мыши и ввода, затем продолжу автовход.";
constexpr char kNoFrame[] = "Не удалось получить кадр окна игры.";
constexpr char kRecognising[] =
    "Автоматически распознаю стандартную английскую или русскую форму входа игры. Импорт профиля не требуется.";
constexpr char kSent[] =
    "Данные для входа отправлены. Успешный вход ещё не подтверждён; ожидаю экран персонажей до 60 секунд. Esc — "
    "отмена. Очередь и ошибки игры автоматически не распознаются.";
constexpr char kSentNoCharacter[] =
    "Данные для входа отправлены; результат входа не подтверждён. Продолжи вручную: имя персонажа отсутствует или "
    "не поддерживается автовыбором.";
constexpr char kPaused[] = "Ввод приостановлен: останови мышь, и автовход продолжится.";

CaptureFrame capture_of(const test::TestFrame& frame, std::int32_t x = 100, std::int32_t y = 50) {
  return {frame.pixels, static_cast<std::uint32_t>(frame.width), static_cast<std::uint32_t>(frame.height), x, y};
}

// ---- The pure rules.

TEST(QuietInput, TheSameTickOnThreeConsecutivePolls) {
  struct Case {
    const char* what;
    std::vector<InputTick> ticks;
    std::vector<bool> quiet;
  };
  const InputTick t5{true, 5}, t6{true, 6}, unread{false, 5};
  const std::vector<Case> cases = {
      {"steady", {t5, t5, t5, t5}, {false, false, true, true}},
      {"input on the second poll", {t5, t6, t6, t6}, {false, false, false, true}},
      {"an unread tick starts over", {t5, t5, unread, t5, t5, t5}, {false, false, false, false, false, true}},
      {"never read", {unread, unread, unread, unread}, {false, false, false, false}},
  };
  for (const Case& c : cases) {
    QuietInput quiet;
    std::vector<bool> got;
    for (InputTick tick : c.ticks) got.push_back(quiet.poll(tick));
    EXPECT_EQ(got, c.quiet) << c.what;
  }
  QuietInput long_quiet;  // saturates instead of wrapping round to "not quiet"
  for (int i = 0; i < 600; ++i) ASSERT_EQ(long_quiet.poll(t5), i >= 2) << i;
  long_quiet.reset();
  EXPECT_FALSE(long_quiet.poll(t5));
}

TEST(StableMatch, ClicksOnTheThirdIdenticalMatchInARow) {
  const MatchRecord a{FakeGame::kGameWindow, 100, 50, 1280, 720, {640, 360}};
  MatchRecord moved = a;
  moved.x = 101;  // the window was dragged
  MatchRecord other_click = a;
  other_click.click = {641, 360};
  MatchRecord other_window = a;
  other_window.window = FakeGame::kOtherWindow;
  struct Case {
    const char* what;
    std::vector<std::optional<MatchRecord>> polls;  // none: a poll without a match
    int clicks_at;                                  // index of the poll that clicks, or -1
  };
  const std::vector<Case> cases = {
      {"three in a row", {a, a, a}, 2},
      {"two, a gap, two", {a, a, std::nullopt, a, a}, -1},
      {"two, a gap, three", {a, a, std::nullopt, a, a, a}, 5},
      {"moved frame starts again", {a, a, moved, moved, moved}, 4},
      {"another click point", {a, a, other_click, a, a}, -1},
      {"another window", {a, other_window, a, a, a}, 4},
  };
  for (const Case& c : cases) {
    StableMatch stable;
    int clicked = -1;
    for (std::size_t i = 0; i < c.polls.size() && clicked < 0; ++i) {
      if (!c.polls[i]) stable.reset();
      else if (stable.confirm(*c.polls[i])) clicked = static_cast<int>(i);
    }
    EXPECT_EQ(clicked, c.clicks_at) << c.what;
  }
}

TEST(WaitingText, FirstRowThatApplies) {
  test::TestFrame dark(1280, 720);  // the fixtures' background: not black
  test::TestFrame black(1280, 720);
  std::fill(black.pixels.begin(), black.pixels.end(), 7);
  test::TestFrame small(1024, 768);
  std::fill(small.pixels.begin(), small.pixels.end(), 0);
  const CaptureFrame dark_frame = capture_of(dark), black_frame = capture_of(black), small_black = capture_of(small);
  test::TestFrame near(1296, 704);
  const CaptureFrame near_frame = capture_of(near);
  const Profile imported = test::sample_profile(1280, 720);
  Profile builtin = test::sample_profile(1276, 717);
  builtin.exact_size = true;

  struct Case {
    PollView poll;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{false, false, false, nullptr, nullptr}, kNotInFront},
      {{true, false, false, nullptr, &imported}, kKeysDown},
      {{true, true, false, nullptr, &imported}, kNotQuiet},
      {{true, true, true, nullptr, &imported}, kNoFrame},
      {{true, true, true, &dark_frame, nullptr}, kRecognising},
      {{true, true, true, &black_frame, &imported}, "Захват возвращает чёрный кадр игры."},
      {{true, true, true, &dark_frame, &imported}, "Кадр 1280×720 получен, но подписи формы не совпали с образцом."},
      {{true, true, true, &near_frame, &imported}, "Кадр 1296×704 получен, но подписи формы не совпали с образцом."},
      {{true, true, true, &small_black, &builtin}, "Захват возвращает чёрный кадр игры."},  // built-in: any size
      {{true, true, true, &small_black, &imported},
       "Кадр 1024×768, образец 1280×720: подписи не совпали с учётом масштаба. Нужен образец текущего режима."},
  };
  for (const Case& c : cases) EXPECT_EQ(waiting_text(c.poll), c.expected);

  std::fill(black.pixels.begin(), black.pixels.end(), 0);
  black.pixels[4 * 1000 + 1] = 8;  // one channel of one pixel brighter
  const CaptureFrame almost_black = capture_of(black);
  EXPECT_EQ(waiting_text({true, true, true, &almost_black, &imported}),
            "Кадр 1280×720 получен, но подписи формы не совпали с образцом.");
}

TEST(WaitingReports, ReportsAChangeOnly) {
  WaitingReports reports;
  std::vector<bool> got;
  for (const char* text : {kNotQuiet, kNotQuiet, kNoFrame, kNotQuiet, kNotQuiet})
    got.push_back(reports.changed(text));
  EXPECT_EQ(got, (std::vector<bool>{true, false, true, true, false}));
  EXPECT_EQ(reports.last(), kNotQuiet);
}

TEST(LoginTimeLimit, MoreThanFiftyNineWholeSeconds) {
  EXPECT_FALSE(login_run_timed_out(59));
  EXPECT_TRUE(login_run_timed_out(60));
  EXPECT_EQ(login_timed_out_text(""), "Автовход остановлен через 60 секунд.  Войди вручную.");
  EXPECT_EQ(login_timed_out_text(kNoFrame),
            "Автовход остановлен через 60 секунд. Не удалось получить кадр окна игры. Войди вручную.");
}

TEST(CharacterRequestPath, TheCharacterProfileBesideTheLoginProfile) {
  AutoLoginJob job{"/cfg/login-screen-ruRU.json", 1, nullptr, "Jaina"};
  auto request = character_request(job);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->name, "Jaina");
  EXPECT_EQ(request->profile, fs::path("/cfg/character-screen.json"));
  job.character.reset();
  EXPECT_FALSE(character_request(job));
}

// ---- Whole runs.

class LoginRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.clock = &clock;
    ctx.ocr = &ocr;
    ctx.game_input = &factory;
    ctx.folders.local_data_dir = dir.path();
    ASSERT_TRUE(set_login_session("player1", WipedText(kPassword)));
    generation = ++lock_login_session()->generation;  // as a launch does
    game.shows = capture_of(form);
    game.cursor_x = 5;
  }
  void TearDown() override {
    clear_login_session();
    // Nothing of the password anywhere the run writes or says.
    EXPECT_EQ(test::read_file(dir / "logs/launcher.log").find(kPassword), std::string::npos);
    for (const auto& [phase, text] : events) EXPECT_EQ(text.find(kPassword), std::string::npos);
  }

  void run(std::optional<CharacterRequest> character = std::nullopt) {
    start = clock.steady_now();
    run_auto_login(ctx, emit, game.pid, running, generation, profile, character);
  }
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.first);
    return out;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.second);
    return out;
  }
  double seconds_run() { return std::chrono::duration<double>(clock.steady_now() - start).count(); }
  // Where the account field is on the screen.
  std::pair<std::int32_t, std::int32_t> field() const { return {100 + 640, 50 + 360}; }

  test::TempDir dir;
  test::FakeClock clock;
  test::ScriptedOcr ocr;
  FakeGame game;
  test::FakeGameInputFactory factory{game};
  Context ctx;
  std::vector<std::pair<std::string, std::string>> events;
  EmitEvent emit = [this](const std::string& event, Json payload) {
    EXPECT_EQ(event, "orvane-game-login");
    events.emplace_back(payload["phase"].get<std::string>(), payload["text"].get<std::string>());
  };
  RunningFlag running = std::make_shared<std::atomic<bool>>(true);
  std::uint64_t generation = 0;
  std::optional<Profile> profile = test::sample_profile(1280, 720);
  test::TestFrame form = [] {
    test::TestFrame f(1280, 720);
    f.paint(test::sample_profile(1280, 720));
    return f;
  }();
  std::chrono::steady_clock::time_point start;
};

TEST_F(LoginRunTest, TypesTheCredentialsAfterThreeQuietPollsAndThreeIdenticalMatches) {
  run();
  EXPECT_EQ(texts(), (std::vector<std::string>{kOpening, kNotQuiet, kSent, kSentNoCharacter}));
  EXPECT_EQ(phases()[2], "sent_unconfirmed");
  EXPECT_EQ(game.clicks, (std::vector{field()}));
  // Polls 1 and 2 read the tick; 3, 4 and 5 capture and match; the click
  // comes on the fifth, then one capture to re-check.
  EXPECT_EQ(game.captures, 4);
  EXPECT_EQ(game.account_field, u"PLAYER1");
  EXPECT_EQ(game.password_field, u"s3cr#tPass!");
  EXPECT_TRUE(game.submitted);
  EXPECT_TRUE(game.grabbed);
  EXPECT_TRUE(game.released);
  EXPECT_LT(seconds_run(), 2);

  const std::string log = test::read_file(dir / "logs/launcher.log");
  EXPECT_NE(log.find(std::string("game login: waiting_input: ") + kOpening), std::string::npos);
  EXPECT_NE(log.find("game login: sent_unconfirmed: Данные для входа отправлены."), std::string::npos);
}

TEST_F(LoginRunTest, MouseMovedAfterTheClickPausesThenTheRunGoesOn) {
  game.after_click = [](FakeGame& g, int click) {
    if (click == 1) g.move_pointer(g.cursor_x + 5, g.cursor_y);
  };
  run();
  // The waiting text after the pause is the one already reported: not again.
  EXPECT_EQ(texts(), (std::vector<std::string>{kOpening, kNotQuiet, kPaused, kSent, kSentNoCharacter}));
  EXPECT_EQ(phases()[2], "paused");
  EXPECT_EQ(game.clicks.size(), 2u);
  // After the pause the quiet count starts from zero: two more polls without
  // a capture, three matching ones, then the second re-check.
  EXPECT_EQ(game.captures, 4 + 4);
  EXPECT_EQ(game.account_field, u"PLAYER1");
  EXPECT_EQ(game.password_field, u"s3cr#tPass!");
}

TEST_F(LoginRunTest, AnyInputOrPointerMoveAfterTheClickPausesToo) {
  struct Case {
    const char* what;
    std::function<void(FakeGame&)> after_first_click;
  };
  const std::vector<Case> cases = {
      {"a key pressed and released", [](FakeGame& g) { g.touch(); }},
      {"a key held", [](FakeGame& g) { g.keys_down = true; }},
      {"the pointer two pixels off", [](FakeGame& g) { g.cursor_x += 2; }},
      {"the input time unreadable", [](FakeGame& g) { g.tick.read = false; }},
  };
  for (const Case& c : cases) {
    game = FakeGame{};
    game.shows = capture_of(form);
    game.after_click = [&c](FakeGame& g, int click) {
      if (click == 1) c.after_first_click(g);
    };
    game.on_cancel_check = [this](FakeGame& g) {  // the player lets go after the pause
      if (events.back().first == "paused") g.keys_down = false, g.tick.read = true;
    };
    events.clear();
    generation = ++lock_login_session()->generation;
    run();
    EXPECT_EQ(texts(), (std::vector<std::string>{kOpening, kNotQuiet, kPaused, kSent, kSentNoCharacter})) << c.what;
    EXPECT_EQ(game.password_field, u"s3cr#tPass!") << c.what;
  }
}

TEST_F(LoginRunTest, EscCancels) {
  game.cancel = true;
  run();
  EXPECT_EQ(events, (std::vector<Event>{
                        {"waiting_input", kOpening}, {"cancelled", "Автовход отменён клавишей Esc."}}));
  EXPECT_TRUE(game.released);
  EXPECT_TRUE(game.clicks.empty());
}

TEST_F(LoginRunTest, EscOrChangesInsideTheClickSequenceCancelWithTheirOwnTexts) {
  struct Case {
    const char* what;
    std::function<void(FakeGame&, int)> after_capture;
    std::function<void(FakeGame&, int)> after_click;
    std::string phase, text;
    std::size_t clicks;
  };
  const std::string focus = "Автовход отменён: окно или фокус изменились.";
  const std::string form_changed = "Автовход отменён: форма или фокус изменились. Войди вручную.";
  auto on_capture = [](int n, std::function<void(FakeGame&)> change) {
    return [n, change](FakeGame& g, int count) {
      if (count == n) change(g);
    };
  };
  const std::vector<Case> cases = {
      {"Esc before the click", on_capture(3, [](FakeGame& g) { g.cancel = true; }), nullptr, "cancelled", focus, 0},
      {"another window under the point", on_capture(3, [](FakeGame& g) { g.under_pointer = FakeGame::kOtherWindow; }),
       nullptr, "cancelled", focus, 0},
      {"key down at the click", on_capture(3, [](FakeGame& g) { g.keys_down = true; }), nullptr, "cancelled", focus, 0},
      {"Esc at the re-check", on_capture(4, [](FakeGame& g) { g.cancel = true; }), nullptr, "cancelled", form_changed, 1},
      {"form gone at the re-check", nullptr, [](FakeGame& g, int) { g.shows.reset(); }, "cancelled", form_changed, 1},
      {"window moved at the re-check", nullptr, [](FakeGame& g, int) { g.shows->x += 1; }, "cancelled", form_changed, 1},
      {"other window in front at the re-check", nullptr, [](FakeGame& g, int) { g.foreground = FakeGame::kOtherWindow; },
       "cancelled", form_changed, 1},
  };
  for (const Case& c : cases) {
    game = FakeGame{};
    game.shows = capture_of(form);
    game.after_capture = c.after_capture;
    game.after_click = c.after_click;
    events.clear();
    generation = ++lock_login_session()->generation;
    run();
    ASSERT_EQ(events.size(), 3u) << c.what << ": " << ::testing::PrintToString(events);
    EXPECT_EQ(events.back(), std::pair(c.phase, c.text)) << c.what;
    EXPECT_EQ(game.clicks.size(), c.clicks) << c.what;
    EXPECT_TRUE(game.account_field.empty() && game.password_field.empty()) << c.what;
  }
}

TEST_F(LoginRunTest, TheClientExitingOrANewerSessionEndsTheRunSilently) {
  struct Case {
    const char* what;
    std::function<void()> before;
    std::function<void(FakeGame&, int)> after_capture;
    std::function<void(FakeGame&, int)> after_click;
    std::size_t reports;
  };
  RunningFlag flag = running;
  const std::vector<Case> cases = {
      {"exited before the start", [flag] { flag->store(false); }, nullptr, nullptr, 0},
      {"stale before the start", [] { ++lock_login_session()->generation; }, nullptr, nullptr, 0},
      {"exited while waiting", nullptr, [flag](FakeGame&, int) { flag->store(false); }, nullptr, 2},
      {"exited after the click", nullptr, nullptr, [flag](FakeGame&, int) { flag->store(false); }, 2},
      // (the click itself happens under the session lock; the re-check's capture does not)
      {"credentials cleared after the click", nullptr, [](FakeGame&, int n) {
         if (n == 4) clear_login_session();
       }, nullptr, 2},
      {"a profile import while waiting", nullptr, [](FakeGame&, int) { ++lock_login_session()->generation; }, nullptr, 2},
  };
  for (const Case& c : cases) {
    game = FakeGame{};
    game.shows = capture_of(form);
    game.after_capture = c.after_capture;
    game.after_click = c.after_click;
    events.clear();
    running->store(true);
    ASSERT_TRUE(set_login_session("player1", WipedText(kPassword)));
    generation = ++lock_login_session()->generation;
    if (c.before) c.before();
    run();
    EXPECT_EQ(events.size(), c.reports) << c.what;  // the opening and the first waiting text at most
    for (const auto& [phase, text] : events) EXPECT_EQ(phase, "waiting_input") << c.what;
    EXPECT_TRUE(game.account_field.empty() && game.password_field.empty()) << c.what;
    EXPECT_LT(seconds_run(), 5) << c.what;
  }
}

// The client exits while a poll is past its first check (here between the
// capture and the waiting text it leads to). The exit watcher runs on its own
// thread and tells the page of the exit once it has marked the client gone;
// the run must not be heard after that.
TEST_F(LoginRunTest, NoReportFollowsTheClientsExit) {
  profile.reset();
  game.shows = capture_of(test::TestFrame(1280, 720));  // nothing to recognise: the poll reports a waiting text
  std::vector<std::string> heard;  // the page's view: the run's texts and the exit, in order
  emit = [&heard](const std::string&, Json payload) { heard.push_back(payload["text"].get<std::string>()); };
  RunningFlag flag = running;
  game.after_capture = [flag, &heard](FakeGame&, int n) {
    if (n != 1) return;
    std::thread watcher([flag, &heard] {
      mark_client_exited(flag);
      heard.emplace_back("client exited");
    });
    watcher.join();  // the exit is marked and announced before the run goes on
  };
  run();
  EXPECT_EQ(heard, (std::vector<std::string>{kOpening, kNotQuiet, "client exited"}));
  EXPECT_EQ(game.captures, 1);
  EXPECT_LT(seconds_run(), 5);
}

TEST_F(LoginRunTest, TimesOutAfterSixtySecondsNamingTheLastWaitingText) {
  game.foreground = FakeGame::kOtherWindow;
  run();
  EXPECT_EQ(events, (std::vector<Event>{
                        {"waiting_input", kOpening},
                        {"waiting_input", kNotInFront},
                        {"timed_out", login_timed_out_text(kNotInFront)}}));
  EXPECT_GE(seconds_run(), 60);
  EXPECT_LT(seconds_run(), 60.5);
}

TEST_F(LoginRunTest, AWaitingTextIsReportedAgainAfterAnotherOne) {
  // The window comes and goes with every poll; the input never gets quiet.
  game.tick.read = false;
  game.on_cancel_check = [](FakeGame& g) {
    g.foreground = g.foreground ? std::nullopt : std::optional(FakeGame::kGameWindow);
  };
  run();
  ASSERT_GE(events.size(), 200u);
  for (std::size_t i = 1; i + 1 < events.size(); ++i)
    EXPECT_EQ(events[i].second, i % 2 ? kNotInFront : kNotQuiet) << i;
  EXPECT_EQ(events.back().first, "timed_out");
}

TEST_F(LoginRunTest, WhatCannotStartReportsUnavailable) {
  // The Linux build names its recogniser and the language data it needs.
  const std::string no_recognition =
      "Автовход недоступен: в системе нет распознавания текста формы входа (Tesseract с данными eng и rus). "
      "Войди в игру вручную; настройки игры менять не нужно.";
  ocr.unavailable = {"en-US", "ru-RU"};
  profile.reset();
  run();
  EXPECT_EQ(events, (std::vector<Event>{{"unavailable", no_recognition}}));
  EXPECT_FALSE(game.grabbed);

  // With an imported profile no recognition is needed.
  events.clear();
  profile = test::sample_profile(1280, 720);
  run();
  EXPECT_EQ(phases().back(), "sent_unconfirmed");

  events.clear();
  game.grab_fails = true;
  ASSERT_TRUE(set_login_session("player1", WipedText(kPassword)));
  generation = ++lock_login_session()->generation;
  run();
  EXPECT_EQ(events, (std::vector<Event>{
                        {"unavailable", "Не удалось включить отмену по Esc. Войди вручную."}}));

  events.clear();
  game.open_fails = true;
  run();
  ASSERT_EQ(phases(), (std::vector<std::string>{"unavailable"}));
  EXPECT_NE(test::read_file(dir / "logs/launcher.log").find("game login: no game input: no display"), std::string::npos);
}

TEST_F(LoginRunTest, WithoutAProfileTheBuiltInRecognitionRunsAtMostEveryTwoSeconds) {
  profile.reset();
  game.shows = capture_of(test::TestFrame(1280, 720));  // nothing to recognise
  run();  // every recognition fails (the script is empty)
  EXPECT_EQ(texts(), (std::vector<std::string>{kOpening, kNotQuiet, kRecognising,
                                               login_timed_out_text(kRecognising)}));
  // Polls every 250 ms for 60 s, captures from the third poll on (238).
  // Recognition from the first capture (0.5 s) every 2 s: 30 times, each
  // one English try (it stops at its first failed label) and seven Russian
  // ones (its first label's variants and scales, then its smooth image).
  EXPECT_EQ(game.captures, 238);
  EXPECT_EQ(ocr.tags.size(), 30u * 8u);
}

TEST_F(LoginRunTest, TypingThatCannotOrDoesNotCompleteFails) {
  game.untypable = {u'#'};
  run();
  EXPECT_EQ(events.back(), Event(
                               "failed",
                               "Логин или пароль нельзя набрать в текущей раскладке клавиатуры. Ничего не отправлено; "
                               "войди вручную."));
  EXPECT_TRUE(game.account_field.empty() && game.password_field.empty());

  game = FakeGame{};
  game.shows = capture_of(form);
  game.deliver_at_most = 5;
  events.clear();
  generation = ++lock_login_session()->generation;
  run();
  EXPECT_EQ(events.back(), Event(
                               "failed", "Ввод не завершён. Проверь поля вручную; автоматического повтора нет."));
  EXPECT_EQ(game.clicks.size(), 1u);  // no second attempt
  EXPECT_FALSE(game.submitted);
}

TEST_F(LoginRunTest, ACharacterWithoutItsProfileEndsAfterTheTyping) {
  run(CharacterRequest{"Jaina", dir / "character-screen.json"});
  EXPECT_EQ(texts().back(),
            "Данные для входа уже отправлены. Нет локального образца выбора персонажа. Выбери персонажа вручную. "
            "Продолжи в игре вручную; повторной отправки не будет.");
  EXPECT_EQ(phases().back(), "sent_unconfirmed");
}

}  // namespace
}  // namespace orvane
