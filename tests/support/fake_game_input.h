#pragma once
// A game window without a screen for the automatic-login tests. FakeGame is
// the state the test sets and reads (window in front, keys, pointer, input
// time, what a capture shows) and what the "game" received: the login form's
// two fields and the clicks. Input behaves like the real thing where the run
// relies on it: a click moves the pointer and stamps the last-input time, the
// typing goes into the focused field and also counts as input.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/game_input.h"

namespace orvane::test {

class FakeGame {
 public:
  static constexpr platform::WindowId kGameWindow = 0x4200001;
  static constexpr platform::WindowId kOtherWindow = 0x5200001;
  // Key codes of the fake layout beyond the characters themselves.
  static constexpr std::uint32_t kSelectAll = 0x10001, kTab = 0x10002, kReturn = 0x10003;

  std::uint32_t pid = 4242;
  std::optional<platform::WindowId> foreground = kGameWindow;
  std::optional<platform::WindowId> under_pointer = kGameWindow;
  bool keys_down = false;
  platform::InputTick tick{true, 1000};
  std::int32_t cursor_x = 0, cursor_y = 0;
  bool cancel = false;          // Esc pressed
  bool grab_fails = false;      // another program holds Esc
  bool open_fails = false;      // no display
  std::optional<platform::CaptureFrame> shows;  // what a capture of the game window gives
  std::set<char16_t> untypable;                 // characters the layout has no key for
  std::size_t deliver_at_most = std::numeric_limits<std::size_t>::max();

  // Called after each click, and after each capture, with the count so far.
  std::function<void(FakeGame&, int)> after_click;
  std::function<void(FakeGame&, int)> after_capture;
  // Called whenever the run asks for Esc: at the top of every poll, and
  // again right before it acts.
  std::function<void(FakeGame&)> on_cancel_check;

  // What happened.
  std::vector<std::pair<std::int32_t, std::int32_t>> clicks;
  int captures = 0;
  bool grabbed = false, released = false;
  std::u16string account_field, password_field;
  bool submitted = false;

  // Some other input (the player's mouse or keyboard).
  void touch() { tick.tick += 7; }
  void move_pointer(std::int32_t x, std::int32_t y) {
    cursor_x = x;
    cursor_y = y;
    touch();
  }
};

class FakeGameInput final : public platform::GameInput {
 public:
  explicit FakeGameInput(FakeGame& game) : game_(game) {}

  std::optional<platform::CaptureFrame> capture_game_client_area(platform::WindowId window) override {
    ++game_.captures;
    std::optional<platform::CaptureFrame> frame;
    if (window == FakeGame::kGameWindow) frame = game_.shows;
    if (game_.after_capture) game_.after_capture(game_, game_.captures);
    return frame;
  }
  std::optional<platform::WindowId> foreground_game_window(std::uint32_t pid) override {
    if (pid != game_.pid || game_.foreground != FakeGame::kGameWindow) return std::nullopt;
    return game_.foreground;
  }
  bool no_keys_down() override { return !game_.keys_down; }
  platform::InputTick last_input_tick() override { return game_.tick; }
  std::optional<platform::WindowId> root_window_at(std::int32_t, std::int32_t) override { return game_.under_pointer; }
  platform::ClickResult click_at(std::int32_t x, std::int32_t y) override {
    game_.clicks.emplace_back(x, y);
    game_.cursor_x = x;
    game_.cursor_y = y;
    game_.tick.tick += 100;
    platform::ClickResult result{true, game_.tick.tick};
    focus_password_ = false;  // the account field was clicked
    if (game_.after_click) game_.after_click(game_, static_cast<int>(game_.clicks.size()));
    return result;
  }
  bool cursor_near(std::int32_t x, std::int32_t y) override {
    return std::abs(game_.cursor_x - x) <= 1 && std::abs(game_.cursor_y - y) <= 1;
  }
  Result<platform::KeyInputs> build_credential_inputs(std::u16string_view account,
                                                      std::u16string_view password) override {
    platform::KeyInputs keys;
    for (auto [text, last] : {std::pair{account, FakeGame::kTab}, std::pair{password, FakeGame::kReturn}}) {
      keys.push_back({FakeGame::kSelectAll, 0});
      for (char16_t c : text) {
        if (game_.untypable.contains(c)) return fail("a character has no key in the current layout");
        keys.push_back({c, 0});
      }
      keys.push_back({last, 0});
    }
    return keys;
  }
  std::size_t send_inputs(platform::WindowId window, std::uint32_t pid, const platform::KeyInputs& inputs) override {
    if (window != FakeGame::kGameWindow || foreground_game_window(pid) != window) return 0;
    std::size_t sent = 0;
    for (const platform::KeyInput& key : inputs.view()) {
      if (sent == game_.deliver_at_most) break;
      std::u16string& field = focus_password_ ? game_.password_field : game_.account_field;
      if (key.code == FakeGame::kSelectAll) field.clear();
      else if (key.code == FakeGame::kTab) focus_password_ = true;
      else if (key.code == FakeGame::kReturn) game_.submitted = true;
      else field.push_back(static_cast<char16_t>(key.code));
      ++sent;
    }
    game_.touch();
    return sent;
  }
  bool grab_cancel_key() override {
    game_.grabbed = !game_.grab_fails;
    return game_.grabbed;
  }
  void release_cancel_key() override { game_.released = true; }
  bool cancel_requested() override {
    if (game_.on_cancel_check) game_.on_cancel_check(game_);
    return game_.cancel;
  }

 private:
  FakeGame& game_;
  bool focus_password_ = false;
};

class FakeGameInputFactory final : public platform::GameInputFactory {
 public:
  explicit FakeGameInputFactory(FakeGame& game) : game_(game) {}
  Result<std::unique_ptr<platform::GameInput>> open() override {
    if (game_.open_fails) return fail("no display");
    return std::unique_ptr<platform::GameInput>(std::make_unique<FakeGameInput>(game_));
  }

 private:
  FakeGame& game_;
};

}  // namespace orvane::test
