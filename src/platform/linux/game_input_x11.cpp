// The automatic login's screen and input on X11, over a private XCB
// connection that the login thread owns (Xlib's error handler is
// process-wide and ends the process on some errors; XCB reports per request).
//
// What it asks of the server: GetImage of the root window (capture), XTEST
// (pointer and keys), XInput 2 raw events on the root (the last-input time,
// synthetic input included, as the system's last-input time is on Windows),
// X-Resource (which process owns a window's connection: a property such as
// _NET_WM_PID is the window's own claim and is never trusted), XKB through
// xkbcommon (which key and level types a character in the current layout),
// and a short grab of the whole server around each typed key, so that no
// other client can move the focus or take the keyboard (or, through XInput 2,
// the synthetic keyboard device alone) between the check and the key, and
// the key's arrival at the game's window is seen before the next one goes.
// A selection of key presses on the game's window, held from before the
// first key until the game has read the last (its answer to a ping, or a
// short settle time), shows any press there that is not the launcher's.
// XKB's keymap notifications on this connection tell of any keymap change
// from the keymap read the keys were chosen with to the burst's end.
#include "platform/linux/game_input_x11.h"
#include "platform/linux/process_linux.h"

#include "platform/game_input.h"

#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
// xcb/xkb.h names a member "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::platform {
namespace {

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> reply(T* raw) {
  return Reply<T>(raw, &std::free);
}

struct XkbContextFree {
  void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
struct XkbKeymapFree {
  void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};
struct XkbStateFree {
  void operator()(xkb_state* s) const { xkb_state_unref(s); }
};
using XkbKeymap = std::unique_ptr<xkb_keymap, XkbKeymapFree>;
using XkbState = std::unique_ptr<xkb_state, XkbStateFree>;

// Key input flags of this backend (KeyInput::flags); `code` is the keycode,
// or the layout group for kLockGroup, or the locked modifiers for kAssumeMods.
constexpr std::uint32_t kPress = 1;
constexpr std::uint32_t kRelease = 2;
constexpr std::uint32_t kLockGroup = 3;    // lock this group (switching groups changes no key)
constexpr std::uint32_t kAssumeMods = 4;   // the locked modifiers the list was built for
constexpr std::uint32_t kAssumeGroup = 5;  // the locked group the list was built for
constexpr std::uint32_t kAssumeKeymap = 6;  // the keymap the list was built for: `code` marks its read

// Esc alone, whatever Caps Lock and Num Lock are, must be taken for a run;
// Esc with any other modifiers (the player's, or Shift, Control and the
// third-level shift the launcher holds while it types) is taken too where no
// other client (the window manager's Alt+Esc and the like) holds it already.
// Every Esc press cancels anyway: the raw key events tell of it, whoever gets
// the key.
constexpr std::uint16_t kCancelModifiers[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                              XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
constexpr std::uint16_t kAllModifiers = 0xFF;  // Shift, Lock, Control, Mod1 to Mod5

// The part of a key event's state that decides the character it types: the
// modifiers Shift, Lock, Control and Mod1 to Mod5, and the group (bits 13
// and 14, as the server reports it to a client that uses XKB). The buttons
// held down (bits 8 to 12) change no character.
constexpr std::uint16_t kTypedStateMask = 0xFF | (3u << 13);

// How long after its last key a burst into a game that answers no ping
// still watches for another press or a keymap change: the game reads its
// queued keys meanwhile.
constexpr std::chrono::milliseconds kSettle{100};

// The state a key press carries when the keyboard is as the inputs were
// built for: the locked modifiers, the group locked at that point and the
// modifier keys the typing holds down, with the keys' own actions deciding
// what they add, as they do on the server.
std::uint16_t typed_state(xkb_keymap* keymap, std::uint32_t locked_mods, std::uint32_t group,
                          std::span<const std::uint8_t> held) {
  std::unique_ptr<xkb_state, XkbStateFree> state(xkb_state_new(keymap));
  if (!state) return 0xFFFF;  // matches no key's state: the burst ends
  xkb_state_update_mask(state.get(), 0, 0, locked_mods, 0, 0, group);
  for (std::uint8_t key : held) xkb_state_update_key(state.get(), key, XKB_KEY_DOWN);
  const std::uint32_t mods = xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_EFFECTIVE) & 0xFF;
  const std::uint32_t effective_group = xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_EFFECTIVE) & 3;
  return static_cast<std::uint16_t>(mods | effective_group << 13);
}

// The highest keycode the core protocol (and so XTEST) can send.
xkb_keycode_t last_keycode(xkb_keymap* map) { return std::min<xkb_keycode_t>(xkb_keymap_max_keycode(map), 255); }

// The whole keymap as text: two keymaps that read the same type every key
// alike.
std::string keymap_text(xkb_keymap* map) {
  std::unique_ptr<char, decltype(&std::free)> text(xkb_keymap_get_as_string(map, XKB_KEYMAP_FORMAT_TEXT_V1),
                                                   &std::free);
  return text ? std::string(text.get()) : std::string();
}

// The parent of a process from /proc/<pid>/stat; 0 when unknown.
std::uint32_t parent_pid(std::uint32_t pid) {
  const std::string text = linux_backend::read_proc_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
  // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  std::uint32_t ppid = 0;
  if (!(rest >> state >> ppid)) return 0;
  return ppid;
}

}  // namespace

bool is_same_or_descendant(std::uint32_t pid, std::uint32_t ancestor,
                           const std::function<std::uint32_t(std::uint32_t)>& parent) {
  if (pid == 0 || ancestor == 0) return false;
  for (int depth = 0; depth < 64 && pid > 1; ++depth) {
    if (pid == ancestor) return true;
    pid = parent(pid);
  }
  return pid == ancestor;
}

namespace {

class X11GameInput final : public GameInput {
 public:
  static Result<std::unique_ptr<GameInput>> open(const std::string& display, GameInputSeams seams) {
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(display.c_str(), &screen_number);
    auto input = std::unique_ptr<X11GameInput>(new X11GameInput(c, std::move(seams)));
    if (xcb_connection_has_error(c)) return fail("game input: cannot connect to the X display");
    TRY(input->set_up(screen_number));
    return std::unique_ptr<GameInput>(std::move(input));
  }

  ~X11GameInput() override {
    release_cancel_key();
    xcb_disconnect(conn_);
  }

  std::optional<CaptureFrame> capture_game_client_area(WindowId window) override {
    auto geometry = reply(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, xid(window)), nullptr));
    auto origin = reply(xcb_translate_coordinates_reply(
        conn_, xcb_translate_coordinates(conn_, xid(window), root_, 0, 0), nullptr));
    if (!geometry || !origin) return std::nullopt;
    return capture_area(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
  }

  std::optional<WindowId> foreground_game_window(std::uint32_t pid) override {
    return game_in_front(pid);
  }

  bool no_keys_down() override {
    auto keys = reply(xcb_query_keymap_reply(conn_, xcb_query_keymap(conn_), nullptr));
    auto pointer = reply(xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, root_), nullptr));
    if (!keys || !pointer) return false;
    constexpr std::uint16_t buttons = XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3 |
                                      XCB_BUTTON_MASK_4 | XCB_BUTTON_MASK_5;
    return std::all_of(std::begin(keys->keys), std::end(keys->keys), [](std::uint8_t b) { return b == 0; }) &&
           (pointer->mask & buttons) == 0;
  }

  InputTick last_input_tick() override {
    if (!round_trip()) return {};
    pump();
    return {true, last_input_};
  }

  std::optional<WindowId> root_window_at(std::int32_t x, std::int32_t y) override {
    if (!fits_i16(x) || !fits_i16(y)) return std::nullopt;
    xcb_window_t top = child_at(root_, x, y);
    if (top == XCB_NONE) return std::nullopt;
    // The window manager's frame holds the client window; the client is the
    // one with WM_STATE (as ICCCM tells window managers to set it).
    xcb_window_t window = top;
    for (int depth = 0; depth < 16 && window != XCB_NONE; ++depth) {
      if (has_wm_state(window)) return window;
      window = child_at(window, x, y);
    }
    return top;
  }

  ClickResult click_at(std::int32_t x, std::int32_t y) override {
    if (!fits_i16(x) || !fits_i16(y)) return {};
    pump();
    click_seen_ = false;
    awaiting_click_ = true;
    const xcb_void_cookie_t cookies[] = {
        xcb_test_fake_input_checked(conn_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, static_cast<std::int16_t>(x),
                                    static_cast<std::int16_t>(y), 0),
        xcb_test_fake_input_checked(conn_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0),
        xcb_test_fake_input_checked(conn_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0),
    };
    bool sent = true;
    for (auto cookie : cookies) sent = accepted(cookie) && sent;
    if (!sent) {
      awaiting_click_ = false;
      return {};
    }
    // The click's time is the one the server stamped on its raw release.
    if (!wait_for([this] { return click_seen_; })) {
      awaiting_click_ = false;
      return {};
    }
    return {true, click_tick_};
  }

  bool cursor_near(std::int32_t x, std::int32_t y) override {
    auto pointer = reply(xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, root_), nullptr));
    if (!pointer || !pointer->same_screen) return false;
    return std::abs(pointer->root_x - x) <= 1 && std::abs(pointer->root_y - y) <= 1;
  }

  Result<KeyInputs> build_credential_inputs(std::u16string_view account, std::u16string_view password) override {
    const std::uint32_t keymap_read = watch_keymap();
    auto keyboard = TRY(read_keyboard());
    KeyMapper mapper(keyboard);
    KeyInputs inputs;
    inputs.reserve(8 * (account.size() + password.size()) + 40);
    inputs.push_back({keymap_read, kAssumeKeymap});
    inputs.push_back({keyboard.locked_mods, kAssumeMods});
    inputs.push_back({keyboard.locked_group, kAssumeGroup});
    TRY(mapper.type_field(inputs, account, XKB_KEY_Tab));
    TRY(mapper.type_field(inputs, password, XKB_KEY_Return));
    inputs.push_back({keyboard.locked_group, kLockGroup});
    return inputs;
  }

  std::size_t send_inputs(WindowId window, std::uint32_t pid, const KeyInputs& inputs) override {
    auto keyboard = read_keyboard();
    if (!keyboard) return 0;
    burst_keymap_.reset(xkb_keymap_ref(keyboard->keymap.get()));
    burst_keymap_text_.clear();
    synthetic_keyboards_ = find_synthetic_keyboards();
    const bool answers_ping = lists_ping(xid(window));
    // From before the first key until the game has read the last, every
    // press its window gets is seen: the launcher's own, and any other.
    std::optional<PressWatch> watch;
    {
      ServerGrab grab(conn_);
      if (!keys_reach_game(window, pid)) return 0;
      watch.emplace(*this, xid(window));
    }
    std::size_t sent = 0;
    std::vector<std::uint8_t, WipingAllocator<std::uint8_t>> held;  // keys of the password among them
    std::uint32_t group = keyboard->locked_group;  // the group locked at this point of the list
    const auto list = inputs.view();
    // How many inputs from `i` on went out: 0 when the burst breaks off.
    auto step = [&](std::size_t i) -> std::size_t {
      const KeyInput& in = list[i];
      switch (in.flags) {
        case kAssumeKeymap:
          // Unchanged since the list was built: the keymap read here for
          // the keys' states is the one their keys were chosen with.
          pump();
          return in.code == keymap_.since && !keymap_.changed && keymap_.switches == keymap_.switches_compared ? 1 : 0;
        case kAssumeMods:
          return in.code == keyboard->locked_mods ? 1 : 0;
        case kAssumeGroup:
          return in.code == keyboard->locked_group ? 1 : 0;
        case kLockGroup:
          group = in.code;
          return accepted(xcb_xkb_latch_lock_state_checked(conn_, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1,
                                                           static_cast<std::uint8_t>(in.code), 0, 0, 0))
                     ? 1
                     : 0;
        case kPress: {
          // Each key goes only to the game: checked together with it. A key
          // released right after its press (every key that types a
          // character) goes down and up inside the same check, so not even
          // its release can reach another window; a modifier stays down
          // between checks and is released by itself.
          const bool tap = i + 1 < list.size() && list[i + 1].flags == kRelease && list[i + 1].code == in.code;
          const std::uint16_t state = typed_state(keyboard->keymap.get(), keyboard->locked_mods, group, held);
          if (!press_into(window, pid, in.code, state, tap)) return 0;
          if (tap) return 2;
          held.push_back(static_cast<std::uint8_t>(in.code));
          if (seams_.key_held) seams_.key_held(in.code);
          return 1;
        }
        case kRelease:
          std::erase(held, static_cast<std::uint8_t>(in.code));
          return fake_key(XCB_KEY_RELEASE, in.code) ? 1 : 0;
        default:
          return 0;
      }
    };
    std::size_t last_key = 0;
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i].flags == kPress) last_key = i;
    while (sent < list.size()) {
      const std::size_t went = step(sent);
      if (went == 0) break;
      sent += went;
      if (sent > last_key && sent - went <= last_key && seams_.last_key_sent) seams_.last_key_sent();
    }
    // A keymap change or another press after the last key, before the game
    // has read its keys, still reaches them: the last key does not count.
    if (sent == list.size() && !game_read_as_typed(xid(window), answers_ping)) return last_key;
    if (sent < inputs.size()) {
      // Broken off: nothing stays held down, and the layout group is put back.
      for (auto key : held) (void)fake_key(XCB_KEY_RELEASE, key);
      (void)accepted(xcb_xkb_latch_lock_state_checked(conn_, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1,
                                                      static_cast<std::uint8_t>(keyboard->locked_group), 0, 0, 0));
    }
    return sent;
  }

  bool grab_cancel_key() override {
    if (!cancel_grabs_.empty()) return true;
    if (!find_cancel_keys()) return false;
    auto grab = [&](std::uint8_t key, std::uint16_t mods) {
      return xcb_grab_key_checked(conn_, 0, root_, mods, key, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    };
    for (auto key : cancel_keys_)
      for (auto mods : kCancelModifiers) {
        if (!accepted(grab(key, mods))) {
          release_cancel_key();
          return false;
        }
        cancel_grabs_.push_back({key, mods});
      }
    // The other combinations where they are free; all asked at once.
    std::vector<std::pair<std::pair<std::uint8_t, std::uint16_t>, xcb_void_cookie_t>> tries;
    for (auto key : cancel_keys_)
      for (std::uint16_t mods = 0; mods <= kAllModifiers; ++mods)
        if (std::find(std::begin(kCancelModifiers), std::end(kCancelModifiers), mods) == std::end(kCancelModifiers))
          tries.push_back({{key, mods}, grab(key, mods)});
    for (auto& [grabbed, cookie] : tries)
      if (accepted(cookie)) cancel_grabs_.push_back(grabbed);
    if (round_trip()) pump();
    esc_pressed_ = false;  // presses from before the run do not count
    return true;
  }

  void release_cancel_key() override {
    for (auto [key, mods] : cancel_grabs_) xcb_ungrab_key(conn_, key, root_, mods);
    cancel_grabs_.clear();
    (void)round_trip();  // in effect when this returns
  }

  bool cancel_requested() override {
    if (round_trip()) pump();
    if (std::exchange(esc_pressed_, false)) return true;
    auto keys = reply(xcb_query_keymap_reply(conn_, xcb_query_keymap(conn_), nullptr));
    if (!keys) return false;
    return std::any_of(cancel_keys_.begin(), cancel_keys_.end(),
                       [&](std::uint8_t key) { return (keys->keys[key / 8] >> (key % 8)) & 1; });
  }

 private:
  struct Keyboard {
    XkbKeymap keymap{nullptr};
    std::uint32_t locked_mods = 0;
    std::uint32_t locked_group = 0;
  };

  // Which key, group and modifier keys type each character, simulated on a copy of
  // the keyboard's state with its locked modifiers (Caps Lock typing capitals
  // is taken into account), so nothing about the layout is ever changed.
  class KeyMapper {
   public:
    explicit KeyMapper(const Keyboard& keyboard)
        : keyboard_(keyboard), state_(xkb_state_new(keyboard.keymap.get())), group_(keyboard.locked_group) {}

    Status type_field(KeyInputs& inputs, std::u16string_view text, xkb_keysym_t final_key) {
      // Select what the field holds: Ctrl+A.
      auto a = TRY(select_all_key());
      auto control = TRY(find_sym(XKB_KEY_Control_L, a.group));
      lock(inputs, a.group);
      inputs.push_back({control, kPress});
      tap(inputs, a);
      inputs.push_back({control, kRelease});
      for (char16_t unit : text) {
        // A surrogate is not a character of its own: no key types it.
        if (unit >= 0xD800 && unit <= 0xDFFF) return fail(std::string(kUnmappable));
        auto key = TRY(find(unit, true));
        lock(inputs, key.group);
        tap(inputs, key);
      }
      auto last = TRY(find_sym(final_key, group_));
      inputs.push_back({last, kPress});
      inputs.push_back({last, kRelease});
      return {};
    }

   private:
    static constexpr std::string_view kUnmappable =
        "game input: a character of the login cannot be typed with the current keyboard layout";

    // A key and the modifier keys held around it (Shift, the third-level
    // shift, or both), in the group it is typed in.
    struct Key {
      xkb_keycode_t code = 0;
      std::uint32_t group = 0;
      std::array<xkb_keycode_t, 2> modifiers{};
      std::size_t modifier_count = 0;
    };

    // The shift levels a character is looked for on, in this order.
    enum class Level { plain, shift, third, third_shift };

    void lock(KeyInputs& inputs, std::uint32_t group) {
      if (group == group_) return;
      inputs.push_back({group, kLockGroup});
      group_ = group;
    }

    static void tap(KeyInputs& inputs, const Key& key) {
      for (std::size_t i = 0; i < key.modifier_count; ++i) inputs.push_back({key.modifiers[i], kPress});
      inputs.push_back({key.code, kPress});
      inputs.push_back({key.code, kRelease});
      for (std::size_t i = key.modifier_count; i-- > 0;) inputs.push_back({key.modifiers[i], kRelease});
    }

    // The modifier keys that select `level` in `group`; none when the layout
    // has no such key (no third level without ISO_Level3_Shift).
    std::optional<Key> modifiers_for(Level level, std::uint32_t group) {
      Key key{0, group, {}, 0};
      auto add = [&](std::initializer_list<xkb_keysym_t> syms) {
        for (xkb_keysym_t sym : syms) {
          if (auto code = find_sym(sym, group)) {
            key.modifiers[key.modifier_count++] = *code;
            return true;
          }
        }
        return false;
      };
      const bool third = level == Level::third || level == Level::third_shift;
      const bool shift = level == Level::shift || level == Level::third_shift;
      if (third && !add({XKB_KEY_ISO_Level3_Shift})) return std::nullopt;
      if (shift && !add({XKB_KEY_Shift_L, XKB_KEY_Shift_R})) return std::nullopt;
      return key;
    }

    // The keyboard as the server would have it after pressing the modifier
    // keys of `key` with `group` and the locked modifiers in force: the
    // keys' own actions decide what they change, as they do on the server.
    void simulate(const Key& key) {
      state_.reset(xkb_state_new(keyboard_.keymap.get()));
      xkb_state_update_mask(state_.get(), 0, 0, keyboard_.locked_mods, 0, 0, key.group);
      for (std::size_t i = 0; i < key.modifier_count; ++i)
        xkb_state_update_key(state_.get(), key.modifiers[i], XKB_KEY_DOWN);
    }

    // The A key as the game knows it: the key that types "a" (or "A", under
    // Caps Lock) in some group; in a layout without Latin letters, the key
    // where A sits on a standard board.
    Result<Key> select_all_key() {
      auto a = find(U'a', false);
      if (!a) a = find(U'A', false);
      if (a) return a;
      xkb_keycode_t code = xkb_keymap_key_by_name(keyboard_.keymap.get(), "AC01");
      if (code == XKB_KEYCODE_INVALID || code > 255) return fail(std::string(kUnmappable));
      return Key{code, group_, {}, 0};
    }

    // The current group first, then the others; in each, the plain level,
    // then Shift, the third level (AltGr) and the third level with Shift.
    // A dead key types no character of its own and is never chosen.
    Result<Key> find(char32_t wanted, bool allow_modifiers) {
      xkb_keymap* map = keyboard_.keymap.get();
      const std::uint32_t groups = xkb_keymap_num_layouts(keyboard_.keymap.get());
      for (std::uint32_t i = 0; i < groups; ++i) {
        std::uint32_t group = (keyboard_.locked_group + i) % groups;
        for (Level level : {Level::plain, Level::shift, Level::third, Level::third_shift}) {
          if (level != Level::plain && !allow_modifiers) break;
          auto key = modifiers_for(level, group);
          if (!key) continue;
          simulate(*key);
          for (xkb_keycode_t code = xkb_keymap_min_keycode(map); code <= last_keycode(map); ++code) {
            if (xkb_state_key_get_utf32(state_.get(), code) != wanted) continue;
            key->code = code;
            return *key;
          }
        }
      }
      return fail(std::string(kUnmappable));
    }

    // A key whose first level in `group` is the keysym.
    Result<xkb_keycode_t> find_sym(xkb_keysym_t sym, std::uint32_t group) {
      xkb_keymap* map = keyboard_.keymap.get();
      for (xkb_keycode_t code = xkb_keymap_min_keycode(map); code <= last_keycode(map); ++code) {
        const xkb_keysym_t* syms = nullptr;
        std::uint32_t layout = group < xkb_keymap_num_layouts_for_key(map, code) ? group : 0;
        if (xkb_keymap_key_get_syms_by_level(map, code, layout, 0, &syms) == 1 && syms[0] == sym) return code;
      }
      return fail(std::string(kUnmappable));
    }

    const Keyboard& keyboard_;
    XkbState state_;
    std::uint32_t group_;  // the group locked at this point of the list
  };

  X11GameInput(xcb_connection_t* c, GameInputSeams seams) : conn_(c), seams_(std::move(seams)) {}

  Status set_up(int screen_number) {
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    auto screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return fail("game input: no such X screen");
    root_ = screens.data->root;
    root_width_ = screens.data->width_in_pixels;
    root_height_ = screens.data->height_in_pixels;
    if (!capture_format_ok(setup, *screens.data))
      return fail("game input: the X screen's pixel format is not 24-bit true colour");

    if (!has_extension("XTEST")) return fail("game input: the X server lacks XTEST");
    if (!has_extension("X-Resource")) return fail("game input: the X server lacks X-Resource");
    const xcb_query_extension_reply_t* xi = xcb_get_extension_data(conn_, &xcb_input_id);
    if (!xi || !xi->present) return fail("game input: the X server lacks XInput");
    xi_opcode_ = xi->major_opcode;
    auto version = reply(xcb_input_xi_query_version_reply(conn_, xcb_input_xi_query_version(conn_, 2, 2), nullptr));
    if (!version || (version->major_version < 2 || (version->major_version == 2 && version->minor_version < 1)))
      return fail("game input: the X server lacks XInput 2.1");
    auto res = reply(xcb_res_query_version_reply(conn_, xcb_res_query_version(conn_, 1, 2), nullptr));
    if (!res || (res->server_major == 1 && res->server_minor < 2))
      return fail("game input: the X server lacks X-Resource 1.2");
    if (!xkb_x11_setup_xkb_extension(conn_, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &xkb_first_event_,
                                     nullptr))
      return fail("game input: the X server lacks XKB");
    keyboard_device_ = xkb_x11_get_core_keyboard_device_id(conn_);
    context_.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (keyboard_device_ < 0 || !context_) return fail("game input: no core keyboard");

    struct {
      xcb_input_event_mask_t head;
      std::uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
           XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
               XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE |
               XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
    if (!accepted(xcb_input_xi_select_events_checked(conn_, root_, 1, &mask.head)))
      return fail("game input: cannot watch the input devices");
    net_active_window_ = intern("_NET_ACTIVE_WINDOW");
    wm_state_ = intern("WM_STATE");
    wm_protocols_ = intern("WM_PROTOCOLS");
    net_wm_ping_ = intern("_NET_WM_PING");
    if (net_active_window_ == XCB_NONE || wm_state_ == XCB_NONE || wm_protocols_ == XCB_NONE ||
        net_wm_ping_ == XCB_NONE)
      return fail("game input: cannot name atoms");
    return {};
  }

  bool capture_format_ok(const xcb_setup_t* setup, const xcb_screen_t& screen) const {
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
    if (screen.root_depth != 24 && screen.root_depth != 32) return false;
    bool bpp_ok = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
      if (f.data->depth == screen.root_depth) bpp_ok = f.data->bits_per_pixel == 32;
    bool visual_ok = false;
    for (auto d = xcb_screen_allowed_depths_iterator(&screen); d.rem; xcb_depth_next(&d))
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
        if (v.data->visual_id == screen.root_visual)
          visual_ok = v.data->red_mask == 0xFF0000 && v.data->green_mask == 0xFF00 && v.data->blue_mask == 0xFF;
    return bpp_ok && visual_ok;
  }

  bool has_extension(const char* name) {
    auto r = reply(xcb_query_extension_reply(conn_, xcb_query_extension(conn_, std::strlen(name), name), nullptr));
    return r && r->present;
  }

  xcb_atom_t intern(const char* name) {
    auto r = reply(xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, std::strlen(name), name), nullptr));
    return r ? r->atom : XCB_NONE;
  }

  static xcb_window_t xid(WindowId window) { return window <= 0xFFFFFFFFu ? static_cast<xcb_window_t>(window) : 0; }
  static bool fits_i16(std::int32_t v) { return v >= INT16_MIN && v <= INT16_MAX; }

  bool accepted(xcb_void_cookie_t cookie) {
    xcb_generic_error_t* error = xcb_request_check(conn_, cookie);
    std::free(error);
    return error == nullptr && !xcb_connection_has_error(conn_);
  }

  bool round_trip() { return reply(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)) != nullptr; }

  // Reads every queued event: raw input (the last-input time, the click's
  // time), presses of the grabbed cancel key and the copy of a typed key.
  void pump() {
    while (xcb_generic_event_t* raw = xcb_poll_for_queued_event(conn_)) {
      auto event = reply(raw);
      const std::uint8_t type = event->response_type & 0x7F;
      if (type == XCB_GE_GENERIC) {
        auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(event.get());
        if (ge->extension != xi_opcode_) continue;
        auto* input = reinterpret_cast<xcb_input_raw_button_press_event_t*>(event.get());
        switch (ge->event_type) {
          case XCB_INPUT_RAW_KEY_PRESS:
            // Esc, whatever modifiers are down and whoever receives it.
            if (is_cancel_key(input->detail)) esc_pressed_ = true;
            note_input(ge->event_type, input->detail, input->time);
            break;
          case XCB_INPUT_RAW_KEY_RELEASE:
          case XCB_INPUT_RAW_BUTTON_PRESS:
          case XCB_INPUT_RAW_BUTTON_RELEASE:
          case XCB_INPUT_RAW_MOTION:
            note_input(ge->event_type, input->detail, input->time);
            break;
          default:
            break;
        }
      } else if (type == XCB_KEY_PRESS) {
        auto* key = reinterpret_cast<xcb_key_press_event_t*>(event.get());
        if (is_cancel_key(key->detail)) esc_pressed_ = true;
        if (key->event == presses_.window && event->full_sequence >= presses_.since)
          note_press(*key, event->response_type & 0x80);
      } else if (type == XCB_CLIENT_MESSAGE) {
        auto* message = reinterpret_cast<xcb_client_message_event_t*>(event.get());
        if (ping_.window != XCB_NONE && message->type == wm_protocols_ && message->format == 32 &&
            message->data.data32[0] == net_wm_ping_ && message->data.data32[1] == ping_.stamp &&
            message->data.data32[2] == ping_.window)
          ping_.answered = true;
      } else if (type == XCB_MAPPING_NOTIFY) {
        auto* mapping = reinterpret_cast<xcb_mapping_notify_event_t*>(event.get());
        if (mapping->request != XCB_MAPPING_POINTER) note_keymap_change(event->full_sequence, false);
      } else if (type == xkb_first_event_) {
        // Of the core keyboard: the keymaps of the devices behind it reach
        // it only by a switch to one of them, which has a notice of its own.
        auto* map = reinterpret_cast<xcb_xkb_map_notify_event_t*>(event.get());
        auto* keyboard = reinterpret_cast<xcb_xkb_new_keyboard_notify_event_t*>(event.get());
        if (map->xkbType == XCB_XKB_MAP_NOTIFY && map->deviceID == keyboard_device_)
          note_keymap_change(event->full_sequence, false);
        else if (keyboard->xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY && keyboard->deviceID == keyboard_device_)
          note_keymap_change(event->full_sequence, keyboard->requestMinor == XCB_XKB_SET_MAP);
      }
    }
  }

  // Selects the notices of keymap changes (a client that uses XKB gets the
  // XKB ones in place of the core MappingNotify) and answers the request's
  // sequence number: a notice with this number or a later one tells of a
  // change that a keymap read after this request may not hold. Costs no
  // round trip.
  std::uint32_t watch_keymap() {
    constexpr std::uint16_t kinds = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
    constexpr std::uint16_t all_map_parts = 0xFF;
    const auto cookie = xcb_xkb_select_events(conn_, XCB_XKB_ID_USE_CORE_KBD, kinds, 0, kinds, all_map_parts,
                                              all_map_parts, nullptr);
    keymap_ = {cookie.sequence, false, 0, 0};
    return cookie.sequence;
  }

  // One notice of a keymap change. The core keyboard takes over the keymap
  // of whichever keyboard device a key comes from (the player's own, then
  // the synthetic one the typing uses), and the server tells of each such
  // switch as of a new keyboard, whether or not the keymaps differ: those
  // are counted, to be compared; any other change counts at once.
  void note_keymap_change(std::uint32_t sequence, bool device_switch) {
    if (sequence < keymap_.since) return;  // before the keymap read: it holds the change
    if (device_switch)
      ++keymap_.switches;
    else
      keymap_.changed = true;
  }

  // True while the keymap types every key as it did when the burst's keymap
  // was read. A switch to another keyboard device's keymap is harmless when
  // that keymap is the same: one switch since the last look is compared by
  // reading the keymap again (what a key typed in between was taken for is
  // what the keymap is now); two or more might have passed through another.
  bool keymap_holds() {
    pump();
    if (keymap_.changed) return false;
    if (keymap_.switches == keymap_.switches_compared) return true;
    if (!burst_keymap_) return false;
    if (burst_keymap_text_.empty()) burst_keymap_text_ = keymap_text(burst_keymap_.get());
    XkbKeymap now(xkb_x11_keymap_new_from_device(context_.get(), conn_, keyboard_device_, XKB_KEYMAP_COMPILE_NO_FLAGS));
    pump();  // every notice from before the read's answers
    const bool same = now && keymap_.switches == keymap_.switches_compared + 1 &&
                      keymap_text(now.get()) == burst_keymap_text_;
    if (!same || keymap_.changed) {
      keymap_.changed = true;
      return false;
    }
    keymap_.switches_compared = keymap_.switches;
    return true;
  }

  // One raw input event. The server's clock counts milliseconds: input in
  // the same millisecond as an awaited click's release would carry the
  // click's own time, so it is noted one tick later to stay told apart.
  void note_input(std::uint16_t type, std::uint32_t detail, std::uint32_t time) {
    if (awaiting_click_ && type == XCB_INPUT_RAW_BUTTON_RELEASE && detail == 1) {
      awaiting_click_ = false;
      click_seen_ = true;
      click_tick_ = last_input_ = time;
      return;
    }
    last_input_ = click_seen_ && time == click_tick_ ? time + 1 : time;
  }

  // Waits for `done` while reading events. The one wait is for a click's
  // release: a window manager that focuses on click freezes the pointer (a
  // synchronous grab) until it has handled the press, so the release comes
  // when a busy window manager gets to it. The limit only ends a click that
  // never comes.
  template <class Done>
  bool wait_for(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      if (!round_trip()) return false;
      pump();
      if (done()) return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fd{xcb_get_file_descriptor(conn_), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(std::min<long>(left.count(), 20)));
    }
  }

  bool is_cancel_key(std::uint32_t keycode) const {
    return std::find(cancel_keys_.begin(), cancel_keys_.end(), keycode) != cancel_keys_.end();
  }

  // The keys of the current layout that type Esc.
  bool find_cancel_keys() {
    auto keyboard = read_keyboard();
    if (!keyboard) return false;
    std::vector<std::uint8_t> keys;
    xkb_keymap* map = keyboard->keymap.get();
    for (xkb_keycode_t key = xkb_keymap_min_keycode(map); key <= last_keycode(map); ++key)
      if (key_has_sym(map, key, XKB_KEY_Escape)) keys.push_back(static_cast<std::uint8_t>(key));
    if (keys.empty()) return false;
    cancel_keys_ = std::move(keys);
    return true;
  }

  // The X server grabbed by this connection: no other client's request is
  // served until it is released, so nothing but this connection can move the
  // focus or change a window meanwhile. Released on every way out; held only
  // for the few requests of one check and the key it guards.
  class ServerGrab {
   public:
    explicit ServerGrab(xcb_connection_t* c) : c_(c) { xcb_grab_server(c_); }
    ~ServerGrab() {
      xcb_ungrab_server(c_);
      xcb_flush(c_);
    }
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;

   private:
    xcb_connection_t* c_;
  };

  // The game's active top-level window, when it holds the keyboard focus
  // itself: that is where the game (the stand-in and a game under Wine alike)
  // takes its keys. Any client may set the focus on any window, one inside
  // the game's included (its own, or the game's key-less drawing window,
  // where it would select key presses and get them alone), so a focus on any
  // other window counts as the game not being in front.
  std::optional<xcb_window_t> game_in_front(std::uint32_t pid) {
    auto active = active_window();
    if (!active || !owned_by(*active, pid)) return std::nullopt;
    auto focus = reply(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    if (!focus || focus->focus != *active) return std::nullopt;
    return *active;
  }

  bool owned_by(xcb_window_t window, std::uint32_t pid) {
    auto owner = window_pid(window);
    return owner && is_same_or_descendant(*owner, pid, parent_pid);
  }

  // The game's window, when a key sent now is delivered there and nowhere
  // else: the game's `window` is in front with the focus on it, no window
  // inside it takes the key first (see key_receiver), and no other client
  // holds the keyboard (an open menu, a task switcher, a screenshot
  // selection: XTEST keys go to whoever grabbed it, focus or not), nor the
  // synthetic keyboard alone (see find_synthetic_keyboards). Only the server
  // can tell of such a grab: our own grabs on the game's window succeed
  // unless a device is taken or frozen, and are let go at once. Asked under
  // the server grab only: no other client can ask for a device in between,
  // and a grab on the focus window itself moves no focus. (A passive grab
  // cannot be seen before it turns active: press_into sees instead whether
  // the key arrived.)
  std::optional<xcb_window_t> keys_reach_game(WindowId window, std::uint32_t pid) {
    auto front = game_in_front(pid);
    if (!front || *front != window || synthetic_keyboards_.empty()) return std::nullopt;
    // All asked at once: one round trip.
    auto core = xcb_grab_keyboard(conn_, 0, *front, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    std::vector<xcb_input_xi_grab_device_cookie_t> synthetic;
    const std::uint32_t no_events = 0;
    for (xcb_input_device_id_t device : synthetic_keyboards_)
      synthetic.push_back(xcb_input_xi_grab_device(conn_, *front, XCB_CURRENT_TIME, XCB_NONE, device,
                                                   XCB_INPUT_GRAB_MODE_22_ASYNC, XCB_INPUT_GRAB_MODE_22_ASYNC,
                                                   XCB_INPUT_GRAB_OWNER_NO_OWNER, 1, &no_events));
    bool all_free = true;
    auto core_grab = reply(xcb_grab_keyboard_reply(conn_, core, nullptr));
    if (core_grab && core_grab->status == XCB_GRAB_STATUS_SUCCESS)
      xcb_ungrab_keyboard(conn_, XCB_CURRENT_TIME);
    else
      all_free = false;
    for (std::size_t i = 0; i < synthetic.size(); ++i) {
      auto grab = reply(xcb_input_xi_grab_device_reply(conn_, synthetic[i], nullptr));
      if (grab && grab->status == XCB_GRAB_STATUS_SUCCESS)
        xcb_input_xi_ungrab_device(conn_, XCB_CURRENT_TIME, synthetic_keyboards_[i]);
      else
        all_free = false;
    }
    if (!all_free) return std::nullopt;
    // A window inside the focus window under the pointer that some client
    // selects key presses on would take the key before the focus window, and
    // the core protocol does not tell which client selected it: another
    // program can select key presses on a window the game made (Wine's
    // drawing window over the client area), and would get the keys alone.
    // The game takes its keys on its own window, so only that one may.
    if (key_receiver(*front) != *front) return std::nullopt;
    return *front;
  }

  // The window a key press is delivered to, as the server picks it: the
  // focus window's inferior under the pointer (the focus window itself when
  // the pointer is elsewhere), then up towards the focus window until one
  // that a client selects key presses on; none when no window does, or a
  // window on the way stops the press from going further up.
  std::optional<xcb_window_t> key_receiver(xcb_window_t focus) {
    std::vector<xcb_window_t> path{focus};  // the focus window down to the one under the pointer
    for (int depth = 0; depth < 16; ++depth) {
      auto pointer = reply(xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, path.back()), nullptr));
      if (!pointer) return std::nullopt;
      if (!pointer->same_screen || pointer->child == XCB_NONE) break;
      path.push_back(pointer->child);
    }
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    for (xcb_window_t w : path) cookies.push_back(xcb_get_window_attributes(conn_, w));
    std::vector<Reply<xcb_get_window_attributes_reply_t>> attributes;
    for (auto cookie : cookies) attributes.push_back(reply(xcb_get_window_attributes_reply(conn_, cookie, nullptr)));
    for (std::size_t i = path.size(); i-- > 0;) {
      if (!attributes[i]) return std::nullopt;
      if (attributes[i]->all_event_masks & XCB_EVENT_MASK_KEY_PRESS) return path[i];
      if (attributes[i]->do_not_propagate_mask & XCB_EVENT_MASK_KEY_PRESS) return std::nullopt;
    }
    return std::nullopt;
  }

  // This connection's own selection of key presses on the game's window
  // for the whole burst, from before its first key until the game has read
  // its last: it gets a copy of every press that window gets, beside the
  // game, and none that went elsewhere (to a grab, or to an XInput 2
  // selection, which the server serves before the core ones). The window is
  // one that a client already selects key presses on, so the selection
  // changes no delivery. Costs no round trip per key.
  class PressWatch {
   public:
    PressWatch(X11GameInput& input, xcb_window_t window) : input_(input), window_(window) {
      input_.presses_ = {window, select(XCB_EVENT_MASK_KEY_PRESS), std::nullopt, 0, 0, false};
    }
    ~PressWatch() {
      select(XCB_EVENT_MASK_NO_EVENT);
      xcb_flush(input_.conn_);
      input_.presses_ = {};
    }
    PressWatch(const PressWatch&) = delete;
    PressWatch& operator=(const PressWatch&) = delete;

   private:
    // The request's sequence number: events from before it was carried out
    // (an earlier burst's selection) have a lower one.
    std::uint32_t select(std::uint32_t mask) {
      return xcb_change_window_attributes(input_.conn_, window_, XCB_CW_EVENT_MASK, &mask).sequence;
    }
    X11GameInput& input_;
    xcb_window_t window_;
  };

  // One press the game's window got during the burst. Only the server's
  // first copy of the key the launcher awaits is its own; anything else
  // (another key, a press sent by a client, a second copy, a press between
  // two of the launcher's keys, the player's keyboard included) reached the
  // game beside the typing.
  void note_press(const xcb_key_press_event_t& key, bool sent_by_client) {
    if (!sent_by_client && presses_.awaited == key.detail && ++presses_.copies == 1) {
      presses_.state = key.state;
      return;
    }
    presses_.other = true;
  }

  // Whether the game's window asks to be pinged (_NET_WM_PING in its
  // WM_PROTOCOLS, as Wine's windows do): its answer tells it has read
  // every event sent to it before.
  bool lists_ping(xcb_window_t window) {
    auto r = reply(xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, window, wm_protocols_, XCB_ATOM_ATOM, 0, 64), nullptr));
    if (!r || r->format != 32) return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.get()));
    const int count = xcb_get_property_value_length(r.get()) / 4;
    return std::find(atoms, atoms + count, net_wm_ping_) != atoms + count;
  }

  // After the last key: the game has read every key, and until then its
  // window got no other press and the keymap stayed as the keys were
  // chosen. A game that answers pings has read the keys once its answer to
  // a ping sent after them comes; for one that does not, a short settle
  // time watches the same notices (a game slower than that may still read
  // its last keys later).
  bool game_read_as_typed(xcb_window_t window, bool answers_ping) {
    const bool read = answers_ping ? ping_answered(window) : settled();
    return read && !presses_.other && keymap_holds();
  }

  bool disturbed() const { return presses_.other || keymap_.changed; }

  // Sends the game's window a ping, as a window manager does, and waits for
  // its answer (wait_for's limit: a game that does not answer has not read
  // its keys as far as anyone can tell), ending early at another press or a
  // keymap change. The answer goes to the root window, to the clients that
  // select its children's structure changes; it carries the ping's time
  // back, which tells it from the answer to another client's ping.
  bool ping_answered(xcb_window_t window) {
    std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(conn_, root_, XCB_CW_EVENT_MASK, &mask);
    ping_ = {last_input_, window, false};
    xcb_client_message_event_t ping{};
    ping.response_type = XCB_CLIENT_MESSAGE;
    ping.format = 32;
    ping.window = window;
    ping.type = wm_protocols_;
    ping.data.data32[0] = net_wm_ping_;
    ping.data.data32[1] = ping_.stamp;
    ping.data.data32[2] = window;
    xcb_send_event(conn_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ping));
    const bool answered = wait_for([this] { return ping_.answered || disturbed(); }) && ping_.answered;
    mask = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(conn_, root_, XCB_CW_EVENT_MASK, &mask);
    ping_ = {};
    return answered;
  }

  // Watches for another press or a keymap change for kSettle; false only
  // when the X connection failed.
  bool settled() {
    const auto until = std::chrono::steady_clock::now() + kSettle;
    while (!disturbed()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd fd{xcb_get_file_descriptor(conn_), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(left.count()));
      if (!round_trip()) return false;
      pump();
    }
    return true;
  }

  // The device XTEST keys come from is a slave of the core keyboard, and
  // another client may grab that slave alone (XInput 2): every synthetic key
  // then goes to it while the player's own keyboard keeps working, and the
  // core keyboard stays free. A grabbed slave is detached from its master, so
  // the device is looked for by name, attached or floating (every device of
  // that name: a client can name a new master so that its slave's name is the
  // same). The device lives as long as the server: looked for once a burst.
  std::vector<xcb_input_device_id_t> find_synthetic_keyboards() {
    constexpr std::string_view kName = "Virtual core XTEST keyboard";
    std::vector<xcb_input_device_id_t> found;
    auto r = reply(xcb_input_xi_query_device_reply(
        conn_, xcb_input_xi_query_device(conn_, XCB_INPUT_DEVICE_ALL), nullptr));
    if (!r) return found;
    for (auto it = xcb_input_xi_query_device_infos_iterator(r.get()); it.rem; xcb_input_xi_device_info_next(&it)) {
      const auto type = it.data->type;
      if (type != XCB_INPUT_DEVICE_TYPE_SLAVE_KEYBOARD && type != XCB_INPUT_DEVICE_TYPE_FLOATING_SLAVE) continue;
      const std::string_view name(xcb_input_xi_device_info_name(it.data),
                                  static_cast<std::size_t>(xcb_input_xi_device_info_name_length(it.data)));
      if (name == kName) found.push_back(it.data->deviceid);
    }
    return found;
  }

  // One key press (and, when asked, its release) that only the game may
  // receive, checked and sent as one step under a server grab: no Esc
  // pressed and no keymap change so far, keys_reach_game, then the press,
  // which the server has delivered when the checked request returns. It
  // counts only when the window that passed the check got exactly one press
  // of it: a press that went elsewhere (a passive grab of that key, which no
  // check can see before it turns active) is released at once, and the
  // burst ends with that key. So is a press that arrived with another state
  // than `state` (see typed_state): another program locked Caps Lock or
  // another group, latched or pressed a modifier, or released one the
  // typing holds, between two keys, and the game took it for another
  // character. A key that repeated before its release went out (another
  // program may set the repeat delay to a millisecond), or a keymap change
  // by the press's or the release's answer (the game reads its keys with the
  // keymap it holds then), ends the burst with that key as well.
  // Any other press the game's window got since the burst began ends it
  // too (see note_press). Everything in here uses this connection only:
  // another connection of this process would wait for the grab's end.
  bool press_into(WindowId window, std::uint32_t pid, std::uint32_t code, std::uint16_t state, bool and_release) {
    ServerGrab grab(conn_);
    if (!round_trip()) return false;  // the grab holds; every earlier event is queued
    if (!keymap_holds() || esc_pressed_ || presses_.other) return false;
    if (!keys_reach_game(window, pid)) return false;
    pump();  // events that came with the check's replies
    if (esc_pressed_ || presses_.other) return false;
    presses_.awaited = static_cast<std::uint8_t>(code);
    presses_.copies = 0;
    if (!fake_key(XCB_KEY_PRESS, code)) {
      (void)fake_key(XCB_KEY_RELEASE, code);  // in case the press did go out
      return false;
    }
    // The copy of the press came before the request's answer, and so did
    // the notice of a keymap change the press brought about.
    if (!arrived_as_typed(state)) {
      (void)fake_key(XCB_KEY_RELEASE, code);
      return false;
    }
    if (!and_release) return true;
    if (seams_.key_pressed) seams_.key_pressed(code);
    // Held until its release went out, the key may have repeated.
    return fake_key(XCB_KEY_RELEASE, code) && arrived_as_typed(state);
  }

  // The awaited press reached the game's window once, in the state it was
  // typed for, with no other press there, and the keymap still types it as
  // the keys were chosen.
  bool arrived_as_typed(std::uint16_t state) {
    return keymap_holds() && !presses_.other && presses_.copies == 1 &&
           (presses_.state & kTypedStateMask) == state;
  }

  bool fake_key(std::uint8_t type, std::uint32_t code) {
    return accepted(xcb_test_fake_input_checked(conn_, type, static_cast<std::uint8_t>(code), XCB_CURRENT_TIME,
                                                XCB_NONE, 0, 0, 0));
  }

  std::optional<CaptureFrame> capture_area(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
    if (width < 640 || width > 4096 || height < 400 || height > 2160) return std::nullopt;
    // The part of the area on the screen; the rest stays zero.
    const std::int64_t left = std::max<std::int64_t>(x, 0), top = std::max<std::int64_t>(y, 0);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t{x} + width, root_width_);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{y} + height, root_height_);
    if (left >= right || top >= bottom) return std::nullopt;
    const auto w = static_cast<std::uint16_t>(right - left), h = static_cast<std::uint16_t>(bottom - top);
    auto image = reply(xcb_get_image_reply(
        conn_,
        xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(left),
                      static_cast<std::int16_t>(top), w, h, 0xFFFFFFFFu),
        nullptr));
    if (!image) return std::nullopt;
    const std::size_t row_bytes = std::size_t{w} * 4;
    if (static_cast<std::size_t>(xcb_get_image_data_length(image.get())) < row_bytes * h) return std::nullopt;
    CaptureFrame frame;
    frame.width = width;
    frame.height = height;
    frame.x = x;
    frame.y = y;
    frame.pixels.assign(std::size_t{width} * height * 4, 0);
    const std::uint8_t* data = xcb_get_image_data(image.get());
    for (std::size_t row = 0; row < h; ++row) {
      std::uint8_t* out = frame.pixels.data() + ((top - y + row) * width + (left - x)) * 4;
      std::memcpy(out, data + row * row_bytes, row_bytes);
      for (std::size_t i = 3; i < row_bytes; i += 4) out[i] = 0;
    }
    return frame;
  }

  std::optional<xcb_window_t> active_window() {
    auto r = reply(xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, root_, net_active_window_, XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) != 4) return std::nullopt;
    xcb_window_t window = *static_cast<const xcb_window_t*>(xcb_get_property_value(r.get()));
    if (window == XCB_NONE) return std::nullopt;
    return window;
  }

  // The process of the client that created the window, as the server knows it.
  std::optional<std::uint32_t> window_pid(xcb_window_t window) {
    xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    auto r = reply(xcb_res_query_client_ids_reply(conn_, xcb_res_query_client_ids(conn_, 1, &spec), nullptr));
    if (!r) return std::nullopt;
    for (auto it = xcb_res_query_client_ids_ids_iterator(r.get()); it.rem; xcb_res_client_id_value_next(&it)) {
      if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && it.data->length == 4)
        return *xcb_res_client_id_value_value(it.data);
    }
    return std::nullopt;
  }

  xcb_window_t child_at(xcb_window_t window, std::int32_t x, std::int32_t y) {
    auto r = reply(xcb_translate_coordinates_reply(
        conn_,
        xcb_translate_coordinates(conn_, root_, window, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)),
        nullptr));
    return r ? r->child : XCB_NONE;
  }

  bool has_wm_state(xcb_window_t window) {
    auto r = reply(xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, window, wm_state_, XCB_ATOM_ANY, 0, 0),
                                          nullptr));
    return r && r->type != XCB_NONE;
  }

  static bool key_has_sym(xkb_keymap* map, xkb_keycode_t key, xkb_keysym_t sym) {
    for (std::uint32_t layout = 0; layout < xkb_keymap_num_layouts_for_key(map, key); ++layout) {
      for (std::uint32_t level = 0; level < xkb_keymap_num_levels_for_key(map, key, layout); ++level) {
        const xkb_keysym_t* syms = nullptr;
        int n = xkb_keymap_key_get_syms_by_level(map, key, layout, level, &syms);
        if (std::find(syms, syms + std::max(n, 0), sym) != syms + std::max(n, 0)) return true;
      }
    }
    return false;
  }

  // The keymap and the locked state as they are now (read fresh each time:
  // the player may switch layouts while the launcher runs).
  Result<Keyboard> read_keyboard() {
    Keyboard keyboard;
    keyboard.keymap.reset(xkb_x11_keymap_new_from_device(context_.get(), conn_, keyboard_device_,
                                                         XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keyboard.keymap) return fail("game input: cannot read the keyboard layout");
    XkbState state(xkb_x11_state_new_from_device(keyboard.keymap.get(), conn_, keyboard_device_));
    if (!state) return fail("game input: cannot read the keyboard state");
    keyboard.locked_mods = xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_LOCKED);
    keyboard.locked_group = xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_LOCKED);
    return keyboard;
  }

  xcb_connection_t* conn_;
  xcb_window_t root_ = XCB_NONE;
  std::uint16_t root_width_ = 0, root_height_ = 0;
  std::uint8_t xi_opcode_ = 0;
  std::int32_t keyboard_device_ = -1;
  std::unique_ptr<xkb_context, XkbContextFree> context_;
  xcb_atom_t net_active_window_ = XCB_NONE, wm_state_ = XCB_NONE, wm_protocols_ = XCB_NONE, net_wm_ping_ = XCB_NONE;
  std::uint32_t last_input_ = 0;
  bool awaiting_click_ = false;  // click_at has sent a click whose release is not seen yet
  bool click_seen_ = false;      // the last click's release is seen: click_tick_ holds its time
  std::uint32_t click_tick_ = 0;
  std::vector<xcb_input_device_id_t> synthetic_keyboards_;  // where XTEST keys come from (this burst)
  std::vector<std::uint8_t> cancel_keys_;  // the keys that type Esc
  std::vector<std::pair<std::uint8_t, std::uint16_t>> cancel_grabs_;  // key and modifiers taken
  bool esc_pressed_ = false;
  struct BurstPresses {
    xcb_window_t window = XCB_NONE;       // the game's window, watched for the burst (PressWatch)
    std::uint32_t since = 0;              // the sequence number of the selection's request
    std::optional<std::uint8_t> awaited;  // the key press_into sent last
    int copies = 0;                       // presses of it the window got
    std::uint16_t state = 0;              // the modifiers and group its first copy carried
    bool other = false;                   // any other press there: a second copy, another key, a sent one
  } presses_;
  struct PendingPing {
    std::uint32_t stamp = 0;
    xcb_window_t window = XCB_NONE;
    bool answered = false;
  } ping_;
  std::uint8_t xkb_first_event_ = 0;
  struct KeymapWatch {
    std::uint32_t since = 0;  // the request before the keymap read (watch_keymap)
    bool changed = false;     // a keymap change since
    int switches = 0;         // switches to another keyboard device's keymap since
    int switches_compared = 0;
  } keymap_;
  XkbKeymap burst_keymap_{nullptr};  // the keymap the burst's keys were chosen with
  std::string burst_keymap_text_;    // and as text, once a switch is to be compared
  GameInputSeams seams_;
};

class X11GameInputFactory final : public GameInputFactory {
 public:
  X11GameInputFactory(std::optional<std::string> display, bool wayland, GameInputSeams seams)
      : display_(std::move(display)), wayland_(wayland), seams_(std::move(seams)) {}

  Result<std::unique_ptr<GameInput>> open() override {
    if (!display_ || display_->empty())
      return fail(wayland_ ? "game input: a Wayland session without an X server for the game"
                           : "game input: no X display");
    return X11GameInput::open(*display_, seams_);
  }

 private:
  std::optional<std::string> display_;
  bool wayland_;
  GameInputSeams seams_;
};

}  // namespace

std::unique_ptr<GameInputFactory> make_game_input_factory(const std::map<std::string, std::string>& env,
                                                         GameInputSeams seams) {
  auto display = env.find("DISPLAY");
  return std::make_unique<X11GameInputFactory>(
      display == env.end() ? std::nullopt : std::optional<std::string>(display->second),
      env.contains("WAYLAND_DISPLAY"), std::move(seams));
}

}  // namespace orvane::platform
