// Character selection on the injected clock against a fake game: Enter World
// straight away for a selected entry, a name click and three further polls
// otherwise, both time-outs, input after the name click, Esc at a poll and
// at the re-check, silent ends, and the whole way from the login form.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "character_fixtures.h"
#include "login/character_selection.h"
#include "support/fake_clock.h"
#include "support/fake_game_input.h"
#include "support/scripted_ocr.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using platform::CaptureFrame;
using platform::InputTick;
using test::FakeGame;

// Expected texts are compared character for character, so any rewording of a message in the
// selection code has to be repeated here.
constexpr char kRecognised[] =
    "Экран выбора персонажа распознан. Проверяю выбранного персонажа и устойчивость экрана; Esc — отмена.";
constexpr char kEnterWorld[] = "Ввод отправлен. Нажата «Enter World» для выбранного персонажа; проверь загрузку мира.";
constexpr char kTimedOutFound[] =
    "Автовыбор остановлен через 60 секунд: экран персонажей был распознан, но устойчивое выделение не "
    "подтверждено. Продолжи вручную. Повторной отправки логина и пароля не будет.";
constexpr char kTimedOutNeverFound[] =
    "За 60 секунд экран выбора персонажа не подтверждён. Возможны очередь, ошибка входа, недоступность сервера "
    "или загрузка — причину лаунчер не распознал. Проверь сообщение в игре и продолжи вручную. Логин и пароль "
    "повторно не отправляются.";
constexpr char kInputAfterClick[] = "Выбор персонажа отменён: обнаружен другой ввод или смена окна.";
constexpr char kChangedBeforeClick[] = "Выбор персонажа отменён: экран или ввод изменились.";

using Event = std::pair<std::string, std::string>;
using Events = std::vector<Event>;

// The default origin (100, 50) is the same offset that at() adds to a frame point. Change one
// without the other and every expected click position is wrong.
CaptureFrame capture_of(const test::TestFrame& frame, std::int32_t x = 100, std::int32_t y = 50) {
  return {frame.pixels, static_cast<std::uint32_t>(frame.width), static_cast<std::uint32_t>(frame.height), x, y};
}

// A poll adds to the count only when both the sighting and the input time equal those of the poll
// before; any difference starts again at 1, not 0, because the new sighting is itself the first of
// its run.
TEST(SightingStability, CountsIdenticalSightingsWithAnUnchangedInputTime) {
  const CharacterSighting a{FakeGame::kGameWindow, 100, 50, 1280, 720, {{1040, 168}, {640, 360}, CharacterState::found}};
  CharacterSighting selected = a;
  selected.match.state = CharacterState::selected;
  // Two failed reads compare as unchanged, so the count goes on rising through them. A failed read
  // next to a successful one counts as a change, which is why alternating them stays at 1, 1, 1.
  const InputTick t1{true, 1}, t2{true, 2}, unread{false, 0};
  struct Case {
    const char* what;
    std::vector<std::pair<CharacterSighting, InputTick>> polls;
    std::vector<int> counts;
  };
  const std::vector<Case> cases = {
      {"steady", {{a, t1}, {a, t1}, {a, t1}, {a, t1}}, {1, 2, 3, 4}},
      {"input between polls", {{a, t1}, {a, t1}, {a, t2}, {a, t2}}, {1, 2, 1, 2}},
      {"unread at both", {{a, unread}, {a, unread}, {a, unread}}, {1, 2, 3}},
      {"read at one only", {{a, t1}, {a, unread}, {a, t1}}, {1, 1, 1}},
      {"another state", {{a, t1}, {a, t1}, {selected, t1}, {selected, t1}}, {1, 2, 1, 2}},
  };
  for (const Case& c : cases) {
    SightingStability stability;
    std::vector<int> got;
    for (const auto& [sighting, tick] : c.polls) got.push_back(stability.observe(sighting, tick));
    EXPECT_EQ(got, c.counts) << c.what;
  }
  // After two equal sightings a third would give 3. The reset also forgets the reference, so the
  // same sighting gives 1.
  SightingStability dropped;
  dropped.observe(a, t1);
  dropped.observe(a, t1);
  dropped.reset();
  EXPECT_FALSE(dropped.reference());
  EXPECT_EQ(dropped.observe(a, t1), 1);
}

class CharacterSelectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.clock = &clock;
    ctx.ocr = &ocr;
    ctx.folders.local_data_dir = dir.path();
    // The generation lives in the shared login session and some tests here raise it, so it is read
    // afresh for each test instead of assuming a starting value.
    generation = lock_login_session()->generation;
    game.shows = capture_of(screen(-1));
  }

  test::TestFrame screen(int selected_row) const { return test::character_frame(profile, selected_row); }
  // Runs one selection to its end on the calling thread, so events and clicks can be checked
  // straight afterwards. It passes on the generation saved in the fixture; if the session's own
  // number moves on meanwhile, the two differ and the run counts as outdated.
  void select(std::string_view name) {
    start = clock.steady_now();
    const LoginRun run{ctx, emit, input, &ocr, game.pid, running, generation};
    run_character_select(run, profile, name);
  }
  // Fake-clock time since the latest select(), so a second run in the same test is measured on its
  // own.
  double seconds_run() { return std::chrono::duration<double>(clock.steady_now() - start).count(); }
  // Frame point → screen point.
  static std::pair<std::int32_t, std::int32_t> at(Point p) { return {100 + p.x, 50 + p.y}; }

  test::TempDir dir;
  test::FakeClock clock;
  test::ScriptedOcr ocr;
  FakeGame game;
  // Bound to the game member, so game must be declared first. Tests start over by assigning a new
  // FakeGame to game, which keeps the object in place and this binding valid.
  test::FakeGameInput input{game};
  Context ctx;
  Events events;
  EmitEvent emit = [this](const std::string&, Json payload) {
    events.emplace_back(payload["phase"].get<std::string>(), payload["text"].get<std::string>());
  };
  // Shared with the run, so a capture hook can clear it while selection is under way.
  RunningFlag running = std::make_shared<std::atomic<bool>>(true);
  std::uint64_t generation = 0;
  CharacterProfile profile = test::sample_character_profile();
  std::chrono::steady_clock::time_point start;
  // Frame coordinates of the name in row 1, counted from 0. With the window at (100, 50) the click
  // is expected at (1140, 218).
  static constexpr Point kJainaName{1040, 168};
  static constexpr Point kEnterWorldPoint{640, 360};
};

TEST_F(CharacterSelectTest, AnEntryAlreadySelectedGoesStraightToEnterWorld) {
  game.shows = capture_of(screen(1));
  ocr.unavailable = {"en-US", "ru-RU"};  // a listed name needs no recognition
  select("Jaina");
  EXPECT_EQ(events, (Events{{"sent_unconfirmed", kRecognised}, {"enter_world_sent", kEnterWorld}}));
  EXPECT_EQ(game.clicks, (std::vector{at(kEnterWorldPoint)}));
  EXPECT_EQ(game.captures, 4);  // three identical polls and the re-check
}

// The lower-case name must still find the entry listed as Jaina, so matching ignores case here.
TEST_F(CharacterSelectTest, TheNameIsClickedAndTheSelectionMustShowThreeTimes) {
  const test::TestFrame selected = screen(1);
  // The list changes only in response to a click, so Enter World can be reached only through the
  // name click.
  game.after_click = [&](FakeGame& g, int) { g.shows = capture_of(selected); };
  select("jaina");
  EXPECT_EQ(events, (Events{{"sent_unconfirmed", kRecognised}, {"enter_world_sent", kEnterWorld}}));
  EXPECT_EQ(game.clicks, (std::vector{at(kJainaName), at(kEnterWorldPoint)}));
  // Three equal polls and a re-check come before each of the two clicks. Sightings from before the
  // name click don't count towards the second one.
  EXPECT_EQ(game.captures, 4 + 4);
}

// The frame keeps showing an unselected entry after the click, yet one click is expected: the name
// is not clicked again while waiting. The run may pass the 60 seconds by less than half a second.
TEST_F(CharacterSelectTest, BothTimeOuts) {
  // The entry never shows as selected after the name click.
  select("Jaina");
  EXPECT_EQ(events, (Events{{"sent_unconfirmed", kRecognised}, {"timed_out", kTimedOutFound}}));
  EXPECT_EQ(game.clicks, (std::vector{at(kJainaName)}));
  EXPECT_GE(seconds_run(), 60);
  EXPECT_LT(seconds_run(), 60.5);

  // The screen never comes.
  events.clear();
  game = FakeGame{};
  game.shows = capture_of(test::TestFrame(1280, 720));
  select("Jaina");
  EXPECT_EQ(events, (Events{{"timed_out", kTimedOutNeverFound}}));
  EXPECT_TRUE(game.clicks.empty());
  EXPECT_GE(seconds_run(), 60);
  EXPECT_LT(seconds_run(), 60.5);
}

// Before any click, a disturbance restarts the count instead of cancelling. The window's x
// alternates between 100 and 101, or the input time changes, so no two neighbouring polls agree
// and three in a row are never reached.
TEST_F(CharacterSelectTest, AResultThatNeverHoldsStillTimesOut) {
  struct Case {
    const char* what;
    std::function<void(FakeGame&, int)> after_capture;
  };
  const std::vector<Case> cases = {
      {"the window moves every poll", [](FakeGame& g, int n) { g.shows->x = 100 + n % 2; }},
      {"input between every two polls", [](FakeGame& g, int) { g.touch(); }},
      {"two rows look like the name", nullptr},
  };
  for (const Case& c : cases) {
    game = FakeGame{};
    test::TestFrame frame = screen(1);
    // The case without a hook is the one about the picture itself: the same name is painted again
    // two rows lower, and an ambiguous name must not be clicked.
    if (!c.after_capture) frame.paint_in(test::kNameYellow, profile.names[1].glyph, 0, 2 * test::kRowPitch);
    game.shows = capture_of(frame);
    game.after_capture = c.after_capture;
    events.clear();
    select("Jaina");
    // Only the phase is compared, so either of the two time-out texts passes.
    EXPECT_EQ(events.back().first, "timed_out") << c.what;
    EXPECT_TRUE(game.clicks.empty()) << c.what;
  }
}

// Once the name has been clicked, foreign input ends the run, whereas during the first polls it
// merely restarts the count.
TEST_F(CharacterSelectTest, InputAfterTheNameClickCancels) {
  struct Case {
    const char* what;
    std::function<void(FakeGame&)> after_name_click;
  };
  // In the second case the pointer ends where it was, so comparing positions alone would miss it.
  const std::vector<Case> cases = {
      {"the pointer moved", [](FakeGame& g) { g.move_pointer(g.cursor_x + 3, g.cursor_y); }},
      {"moved away and back", [](FakeGame& g) { g.move_pointer(g.cursor_x, g.cursor_y); }},
      {"a key held", [](FakeGame& g) { g.keys_down = true; }},
      {"another window in front", [](FakeGame& g) { g.foreground = FakeGame::kOtherWindow; }},
  };
  for (const Case& c : cases) {
    game = FakeGame{};
    game.shows = capture_of(screen(-1));
    // The change comes after the poll that follows the click.
    game.after_capture = [&c](FakeGame& g, int n) {
      // Captures 1 to 3 are the polls and 4 the re-check before the name click, so 5 is the first
      // poll after it. Fewer polls before the click would shift this number.
      if (n == 5) c.after_name_click(g);
    };
    events.clear();
    select("Jaina");
    EXPECT_EQ(events.back(), Event("cancelled", kInputAfterClick)) << c.what;
    EXPECT_EQ(game.clicks.size(), 1u) << c.what;
  }
}

TEST_F(CharacterSelectTest, EscAtAPollOrAtTheRecheck) {
  game.shows = capture_of(screen(1));
  // Esc is down only from the second capture until the next one, so it has to be noticed at a
  // poll. That gives its own message, while Esc at the re-check below shares the text for a
  // changed screen.
  game.after_capture = [](FakeGame& g, int n) { g.cancel = n == 2; };
  select("Jaina");
  EXPECT_EQ(events.back(), Event("cancelled", "Выбор персонажа отменён клавишей Esc."));

  struct Case {
    const char* what;
    std::function<void(FakeGame&)> at_recheck;
  };
  const std::vector<Case> cases = {
      {"Esc", [](FakeGame& g) { g.cancel = true; }},
      {"input", [](FakeGame& g) { g.touch(); }},
      {"another window under the point", [](FakeGame& g) { g.under_pointer = FakeGame::kOtherWindow; }},
      {"the screen moved", [](FakeGame& g) { g.shows->y += 1; }},
  };
  // One pixel of window movement is enough to cancel, since the click point was worked out for the
  // old position.
  for (const Case& c : cases) {
    game = FakeGame{};
    game.shows = capture_of(screen(1));
    game.after_capture = [&c](FakeGame& g, int n) {
      if (n == 3) c.at_recheck(g);  // right before the re-check's capture
    };
    events.clear();
    select("Jaina");
    EXPECT_EQ(events.back(), Event("cancelled", kChangedBeforeClick)) << c.what;
    EXPECT_TRUE(game.clicks.empty()) << c.what;
  }
}

TEST_F(CharacterSelectTest, EndsSilentlyWhenTheClientExitsOrTheSessionMovesOn) {
  game.after_capture = [this](FakeGame&, int n) {
    if (n == 2) running->store(false);
  };
  select("Jaina");
  EXPECT_EQ(events, (Events{{"sent_unconfirmed", kRecognised}}));

  // The first half cleared this flag. Left false, it would end the second run too and hide what
  // the generation check does.
  running->store(true);
  events.clear();
  game = FakeGame{};
  game.shows = capture_of(screen(1));
  game.after_capture = [](FakeGame&, int n) {
    // Only the session's number is raised; the run keeps the old one. The empty click list shows
    // that the session is compared once more after the last capture.
    if (n == 4) ++lock_login_session()->generation;  // between the re-check's capture and the click
  };
  select("Jaina");
  EXPECT_EQ(events, (Events{{"sent_unconfirmed", kRecognised}}));
  EXPECT_TRUE(game.clicks.empty());
}

// Garrosh is not among the profile's names, so it has to be read from the screen. Recognition is
// checked before the first capture, and the run ends at once.
TEST_F(CharacterSelectTest, AnUnlistedNameNeedsEnglishRecognition) {
  ocr.unavailable = {"en-US"};
  select("Garrosh");
  EXPECT_EQ(events, (Events{{"sent_unconfirmed",
                             "Данные для входа уже отправлены. Локальное распознавание английского текста "
                             "(Tesseract с данными eng) недоступно. Продолжи в игре вручную; повторной отправки не "
                             "будет."}}));
  EXPECT_EQ(game.captures, 0);
}

TEST_F(CharacterSelectTest, FromTheLoginFormToEnterWorld) {
  // The login form until the credentials are submitted, then the list with
  // the character selected.
  test::TestFrame form(1280, 720);
  form.paint(test::sample_profile(1280, 720));
  const test::TestFrame list = screen(2);
  game.shows = capture_of(form);
  // The hook holds references to form and list, which outlive the run because it finishes inside
  // this test.
  game.after_capture = [&](FakeGame& g, int) {
    if (g.submitted) g.shows = capture_of(list);
  };
  dir.write("character-screen.json", serialize_character_profile(profile));
  test::FakeGameInputFactory factory(game);
  ctx.game_input = &factory;
  ASSERT_TRUE(set_login_session("player1", WipedText("pw")));
  // The run must carry the session's current number, otherwise it would count as outdated and
  // selection would end without a message.
  generation = ++lock_login_session()->generation;
  std::optional<Profile> login = test::sample_profile(1280, 720);
  run_auto_login(ctx, emit, game.pid, running, generation, login, CharacterRequest{"Thrall", dir / "character-screen.json"});
  // The session is shared between tests, so the account and password are removed before the
  // checks, where a failed ASSERT would leave early.
  clear_login_session();

  // An ASSERT, because the indexing below would run past the end of a shorter list.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[2].first, "sent_unconfirmed");
  EXPECT_EQ(events[3], Event("sent_unconfirmed", kRecognised));
  EXPECT_EQ(events[4], Event("enter_world_sent", kEnterWorld));
  // The account name is typed in capitals, player1 becoming PLAYER1, while the password keeps its
  // case.
  EXPECT_EQ(game.account_field, u"PLAYER1");
  EXPECT_EQ(game.password_field, u"pw");
  EXPECT_EQ(game.clicks.back(), at(kEnterWorldPoint));
  EXPECT_TRUE(game.released);  // the cancel key is given back after selection too
}

}  // namespace
}  // namespace orvane
