#pragma once
// Seeing and driving the game client's window for the automatic login: a
// capture of the window's client area, the tests that tell whether the game
// window is in front and the player is idle, one left click at a screen point
// that later input can be told apart from, the cursor test, the typing of the
// game credentials, and a cancel key (Esc) taken away from the game while a
// run lasts.
//
// A GameInput is opened by the automatic-login thread, belongs to it and is
// used on it only (on X11 it owns a private display connection). Nothing in it
// keeps state about the run; the player can change focus, keys and pointer at
// any moment, so callers test again right before they act.
//
// Every position is in one screen pixel space (capture, click, cursor test and
// root_window_at agree). Nothing of the credentials reaches a log, an error
// text or anything outside the key inputs, which wipe themselves.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/wiped.h"

namespace orvane::platform {

// A top-level window as the backend names it (on X11 the client window the
// window manager manages, never its frame). Equal ids are the same window.
using WindowId = std::uint64_t;

// One capture of a window's client area: 4 bytes a pixel (blue, green, red,
// 0), rows top-down without gaps, so pixels.size() == width × height × 4;
// (x, y) is the screen position of the area's top-left corner. Whatever part
// of the area lies outside the screen is zeros.
struct CaptureFrame {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// The time of the last input event from any device (mouse or keyboard, real
// or synthetic), in milliseconds of a 32-bit clock that wraps. `read` is false
// when it could not be found out.
struct InputTick {
  bool read = false;
  std::uint32_t tick = 0;
  bool operator==(const InputTick&) const = default;
};

// click_at's answer: whether the whole click (move, press, release) was sent,
// and the input time of that click: last_input_tick() answers the same tick
// for as long as no other input has come since.
struct ClickResult {
  bool sent = false;
  std::uint32_t tick = 0;
};

// Key events ready to be sent: the credentials in the backend's own terms
// (code and flags mean what the backend that built them says). They carry the
// password: the storage is wiped on every reallocation, by wipe() and on
// destruction, and the list cannot be copied.
struct KeyInput {
  std::uint32_t code = 0;
  std::uint32_t flags = 0;
};

class KeyInputs {
 public:
  KeyInputs() = default;
  KeyInputs(KeyInputs&&) noexcept = default;
  KeyInputs& operator=(KeyInputs&&) noexcept = default;
  KeyInputs(const KeyInputs&) = delete;
  KeyInputs& operator=(const KeyInputs&) = delete;
  ~KeyInputs() { wipe(); }

  void reserve(std::size_t n) { inputs_.reserve(n); }
  void push_back(KeyInput input) { inputs_.push_back(input); }
  std::span<const KeyInput> view() const { return {inputs_.data(), inputs_.size()}; }
  std::size_t size() const { return inputs_.size(); }
  bool empty() const { return inputs_.empty(); }
  // Overwrites every input with zeros and leaves the list empty.
  void wipe() {
    OPENSSL_cleanse(inputs_.data(), inputs_.size() * sizeof(KeyInput));
    inputs_.clear();
  }

 private:
  std::vector<KeyInput, WipingAllocator<KeyInput>> inputs_;
};

class GameInput {
 public:
  virtual ~GameInput() = default;

  // The client area of `window`, captured from the screen (whatever covers it
  // is captured too). None unless 640 <= width <= 4096 and 400 <= height <=
  // 2160 and the area overlaps the screen, and on any failure.
  virtual std::optional<CaptureFrame> capture_game_client_area(WindowId window) = 0;

  // The window in front when it belongs to the process `pid` or to one of its
  // descendants, as the display server (not the window's own properties)
  // tells, and holds the keyboard focus itself (where the game takes its
  // keys); none otherwise, also when the focus lies on any other window,
  // one inside the window in front included (the game's own as well), or
  // anything fails.
  virtual std::optional<WindowId> foreground_game_window(std::uint32_t pid) = 0;

  // True when no key and no mouse button is held down; false on failure.
  virtual bool no_keys_down() = 0;

  virtual InputTick last_input_tick() = 0;

  // The top-level window under the screen point, if any.
  virtual std::optional<WindowId> root_window_at(std::int32_t x, std::int32_t y) = 0;

  // One left click at the screen point: move, press, release.
  virtual ClickResult click_at(std::int32_t x, std::int32_t y) = 0;

  // True when the cursor's x and y each differ from the point by at most 1;
  // false when the cursor cannot be read.
  virtual bool cursor_near(std::int32_t x, std::int32_t y) = 0;

  // The keys that type the credentials into the focused login form: select
  // all (Ctrl+A), the account, Tab; select all, the password, Return. Every
  // character is mapped to a key of the current keyboard layout (its plain,
  // Shift, third (AltGr) or third-with-Shift level, as the layout defines
  // them) before anything is sent; a character that no key types by itself
  // (a dead key composes it) or without changing the layout fails the whole
  // list (the error, for the log, names no character). The layout is never
  // changed. The keymap is watched from this read on, for the latest list
  // only: send_inputs sends nothing of an earlier one.
  virtual Result<KeyInputs> build_credential_inputs(std::u16string_view account, std::u16string_view password) = 0;

  // Sends the inputs in one burst to `window` and answers how many of them
  // count (all of them, or fewer when the burst broke off). Right before the
  // burst the backend checks again that `window` is
  // foreground_game_window(pid), that no other program holds the keyboard
  // (an open menu, a task switcher) and that the keyboard state and the
  // keymap the inputs were built with still hold; when not, nothing is sent
  // (0). Every key press is checked and sent as one step that no other
  // program can come between: the cancel key not pressed, `window` still
  // foreground_game_window(pid) and the keyboard held by no other program,
  // and no window inside the game's window under the pointer taking the key
  // before it (any client may select key presses on any window, one of the
  // game's own too) when the press is delivered. A key counts only when the
  // game's window got exactly one press of it, which the keymap turns into
  // the character it was typed for: a key another program has reserved for
  // itself (a passive grab) cannot be seen before it is taken, so that press
  // goes to the other program and ends the burst; the press must carry the
  // modifiers and the layout group the key was built for (another program
  // can lock Caps Lock or a group, latch or press a modifier, or release
  // one the typing holds, between two keys, and the game would take the key
  // for another character); it must not have repeated before its release
  // (any program may set the repeat delay); and the keymap must not have
  // changed from the one the keys were chosen with (another program's
  // keymap, a desktop's layout switch; a switch to the same keymap of
  // another keyboard device, which the server makes whenever keys come from
  // another device than before, is none), up to the burst's end: a game reads
  // the keys waiting in its queue with the keymap it holds when it reads
  // them, so a change after the last key makes that key not count either.
  // The first press that fails its check is not sent, and the first that
  // does not count is released at once; either ends the burst (keys held
  // down are released), and it and everything after it do not count.
  // The inputs are left to the caller to wipe.
  virtual std::size_t send_inputs(WindowId window, std::uint32_t pid, const KeyInputs& inputs) = 0;

  // Takes the cancel key (Esc) away from every window until
  // release_cancel_key() or the end of this object, so a press reaches only
  // cancel_requested(): Esc alone always, Esc with other modifiers wherever
  // no other program (the window manager) holds that combination. False when
  // Esc alone cannot be taken (another program holds it, or no key of the
  // current layout types Esc).
  virtual bool grab_cancel_key() = 0;
  virtual void release_cancel_key() = 0;

  // True when the cancel key was pressed since the last call (with any
  // modifiers, the player's or those the typing holds, and whichever window
  // received it), or is held down now.
  virtual bool cancel_requested() = 0;
};

// Tests only: what a test runs at a chosen point inside the backend, so that
// it meets a moment it could otherwise hit only by chance. Unset in
// production, where it changes nothing.
struct GameInputSeams {
  // Called inside send_inputs, on its thread, right after a key that the
  // typing holds down (Shift, Control, the third-level shift) went out, with
  // the backend's code of that key, before the next key's check.
  std::function<void(std::uint32_t code)> key_held;
  // Called inside send_inputs, on its thread, once the last key has gone
  // out, before the burst's last round trip with the X server.
  std::function<void()> last_key_sent;
  // Called inside a key's own step, on its thread, once the press of a key
  // released right after it (every key that types a character) has reached
  // the game's window as typed, before its release goes out. The step holds
  // the server: another connection's events still come, its requests wait.
  std::function<void(std::uint32_t code)> key_pressed;
};

// Opens GameInput for the calling thread. The error is a short English text
// for the log: no display, a Wayland session without an X server for the
// game, or a missing display-server extension.
class GameInputFactory {
 public:
  virtual ~GameInputFactory() = default;
  virtual Result<std::unique_ptr<GameInput>> open() = 0;
};

// The backend of this OS, reading the display from `env` (a snapshot of the
// environment).
std::unique_ptr<GameInputFactory> make_game_input_factory(const std::map<std::string, std::string>& env,
                                                         GameInputSeams seams = {});

}  // namespace orvane::platform
