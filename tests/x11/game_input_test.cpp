// The X11 game input against a real X server with a window manager
// (tests/support/with-x-desktop: Xvfb 1920×1080 and openbox), with the fake
// game started through the launcher's own client start and a stand-in Wine,
// so the game's window belongs to a child of the launched process.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xinput.h>
// xcb/xkb.h names a member "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <random>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <spawn.h>
#include <string>
#include <thread>
#include <vector>

#include "core/wiped.h"
#include "login/login_run.h"
#include "login/login_session.h"
#include "platform/environment.h"
#include "platform/game_input.h"
#include "platform/linux/game_input_x11.h"
#include "platform/process.h"
#include "support/fake_clock.h"
#include "support/fake_game/pattern.h"
#include "support/letters_rotated.h"
#include "support/temp_dir.h"

extern char** environ;

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Json = nlohmann::json;

// Runs a program of the test's machine to its end (setxkbmap).
int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A limit only a fault reaches: a passing wait ends as soon as its condition
// holds, and a program that starts within a second alone may take tens of
// seconds on a machine three times oversubscribed (at load 60 on 8 cores the
// first fake game of a run once took over 60 s to show its window).
constexpr std::chrono::milliseconds kPatience = 120s;

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = kPatience) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

// The lines the game has written whole: the last may still be on its way.
std::vector<Json> log_lines(const fs::path& log) {
  std::ifstream in(log);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<Json> lines;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    if (end > start) lines.push_back(Json::parse(text.substr(start, end - start)));
  return lines;
}

std::vector<Json> events(const fs::path& log, const std::string& kind) {
  std::vector<Json> found;
  for (auto& line : log_lines(log))
    if (line["event"] == kind) found.push_back(line);
  return found;
}

// One fake game window and its log.
struct Game {
  fs::path log;
  std::uint32_t pid = 0;  // the launched process (the stand-in Wine), or the game itself
  pid_t process = 0;      // the game's own process
  WindowId window = 0;
  WindowId inner = 0;  // the window it draws into inside its own (--inner-window), or 0
  WindowId grandchild = 0;  // the window inside that one (--inner-window 2), or 0
  std::unique_ptr<ChildProcess> launched;
  pid_t direct = 0;

  ~Game() {
    if (direct > 0) {
      kill(direct, SIGKILL);
      waitpid(direct, nullptr, 0);
    }
    if (launched) {
      kill(-static_cast<pid_t>(launched->pid()), SIGKILL);
      (void)launched->wait();
    }
  }
};

// XKB's LatchLockState latches modifiers too, but libxcb's request names
// the latches' byte padding: the request is put together here.
void latch_modifiers(xcb_connection_t* c, std::uint8_t mods) {
  xcb_xkb_latch_lock_state_request_t request{};
  request.deviceSpec = XCB_XKB_ID_USE_CORE_KBD;
  request.affectModLatches = 0xFF;
  request.pad0 = mods;  // modLatches
  iovec parts[4] = {{}, {}, {&request, sizeof request}, {nullptr, 0}};
  const xcb_protocol_request_t info{2, &xcb_xkb_id, XCB_XKB_LATCH_LOCK_STATE, 1};
  xcb_send_request(c, 0, parts + 2, &info);
}

// The keyboard controls another program may set, as `xset r rate` and a
// desktop's accessibility settings do: which are on (repeat, StickyKeys,
// SlowKeys, BounceKeys, MouseKeys), the repeat delay and interval, and the
// SlowKeys and BounceKeys delays.
struct KeyboardControls {
  static constexpr std::uint32_t kAffected = XCB_XKB_BOOL_CTRL_REPEAT_KEYS | XCB_XKB_BOOL_CTRL_SLOW_KEYS |
                                             XCB_XKB_BOOL_CTRL_BOUNCE_KEYS | XCB_XKB_BOOL_CTRL_STICKY_KEYS |
                                             XCB_XKB_BOOL_CTRL_MOUSE_KEYS;
  std::uint32_t enabled = 0;
  std::uint16_t repeat_delay = 0, repeat_interval = 0, slow_keys_delay = 0, debounce_delay = 0;
};

KeyboardControls read_controls(xcb_connection_t* c) {
  auto* r = xcb_xkb_get_controls_reply(c, xcb_xkb_get_controls(c, XCB_XKB_ID_USE_CORE_KBD), nullptr);
  if (!r) return {};
  KeyboardControls controls{r->enabledControls, r->repeatDelay, r->repeatInterval, r->slowKeysDelay,
                            r->debounceDelay};
  std::free(r);
  return controls;
}

// Sends the change (the rest of the controls as they are); no round trip.
void write_controls(xcb_connection_t* c, const KeyboardControls& k) {
  auto* now = xcb_xkb_get_controls_reply(c, xcb_xkb_get_controls(c, XCB_XKB_ID_USE_CORE_KBD), nullptr);
  if (!now) return;
  xcb_xkb_set_controls(c, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 0, 0, 0, 0, 0, 0, now->mouseKeysDfltBtn, now->groupsWrap,
                       now->accessXOption, KeyboardControls::kAffected, k.enabled & KeyboardControls::kAffected,
                       std::uint32_t{XCB_XKB_CONTROL_CONTROLS_ENABLED} | XCB_XKB_BOOL_CTRL_REPEAT_KEYS |
                           XCB_XKB_BOOL_CTRL_SLOW_KEYS | XCB_XKB_BOOL_CTRL_BOUNCE_KEYS,
                       k.repeat_delay, k.repeat_interval, k.slow_keys_delay, k.debounce_delay, now->mouseKeysDelay,
                       now->mouseKeysInterval, now->mouseKeysTimeToMax, now->mouseKeysMaxSpeed, now->mouseKeysCurve,
                       now->accessXTimeout, now->accessXTimeoutMask, now->accessXTimeoutValues,
                       now->accessXTimeoutOptionsMask, now->accessXTimeoutOptionsValues, now->perKeyRepeat);
  std::free(now);
}

// A keyboard device of the server by name, attached or floating.
std::optional<xcb_input_device_id_t> keyboard_device(xcb_connection_t* c, std::string_view name) {
  std::optional<xcb_input_device_id_t> found;
  auto* r = xcb_input_xi_query_device_reply(c, xcb_input_xi_query_device(c, XCB_INPUT_DEVICE_ALL), nullptr);
  if (!r) return found;
  for (auto it = xcb_input_xi_query_device_infos_iterator(r); it.rem; xcb_input_xi_device_info_next(&it)) {
    const std::string_view device(xcb_input_xi_device_info_name(it.data),
                                  static_cast<std::size_t>(xcb_input_xi_device_info_name_length(it.data)));
    if (device == name && it.data->type != XCB_INPUT_DEVICE_TYPE_MASTER_KEYBOARD) found = it.data->deviceid;
  }
  std::free(r);
  return found;
}

// The player's own keyboard, as the server has one beside the synthetic
// keyboard XTEST keys come from: Xvfb's.
constexpr std::string_view kOwnKeyboard = "Xvfb keyboard";

// Presses and releases a key on that device (XTEST sends XInput device
// events from any device); no round trip.
void tap_on_device(xcb_connection_t* c, xcb_input_device_id_t device, std::uint8_t keycode) {
  const std::uint8_t base = xcb_get_extension_data(c, &xcb_input_id)->first_event;
  for (std::uint8_t kind : {XCB_INPUT_DEVICE_KEY_PRESS, XCB_INPUT_DEVICE_KEY_RELEASE})
    xcb_test_fake_input(c, static_cast<std::uint8_t>(base + kind), keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, device);
}

// A key press another client sends to a window (XSendEvent), to every
// client that selects key presses there; no round trip.
void send_key_press(xcb_connection_t* c, xcb_window_t window, std::uint8_t keycode) {
  xcb_key_press_event_t press{};
  press.response_type = XCB_KEY_PRESS;
  press.detail = keycode;
  press.root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  press.event = window;
  press.same_screen = 1;
  xcb_send_event(c, 0, window, XCB_EVENT_MASK_KEY_PRESS, reinterpret_cast<const char*>(&press));
}

// One key of the login as typed: its keycode and the modifiers and group it
// is typed in.
struct TypedKey {
  std::uint8_t keycode = 0;
  std::uint16_t state = 0;
};

// The modifiers Shift to Mod5 and the group: what decides the character.
constexpr std::uint16_t kTypedStateMask = 0xFF | (3u << 13);

// The keys that type the login with the server's keymap as it is now, in
// the first group, in the order the typing goes: Ctrl+A, the account, Tab,
// Ctrl+A, the password, Return (the modifier keys themselves left out).
std::vector<TypedKey> typed_keys(xcb_connection_t* c, std::u16string_view account, std::u16string_view password) {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context, c, xkb_x11_get_core_keyboard_device_id(c),
                                                      XKB_KEYMAP_COMPILE_NO_FLAGS);
  auto find = [&](char32_t wanted) {
    for (std::uint16_t mods : {std::uint16_t{0}, std::uint16_t{XCB_MOD_MASK_SHIFT}}) {
      xkb_state* state = xkb_state_new(keymap);
      xkb_state_update_mask(state, mods, 0, 0, 0, 0, 0);
      for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= 255; ++key) {
        if (xkb_state_key_get_utf32(state, key) != wanted) continue;
        xkb_state_unref(state);
        return TypedKey{static_cast<std::uint8_t>(key), mods};
      }
      xkb_state_unref(state);
    }
    ADD_FAILURE() << "no key types " << static_cast<std::uint32_t>(wanted);
    return TypedKey{};
  };
  std::vector<TypedKey> keys;
  for (auto [text, last] : {std::pair{account, U'\t'}, std::pair{password, U'\r'}}) {
    keys.push_back({find(U'a').keycode, XCB_MOD_MASK_CONTROL});
    for (char16_t c16 : text) keys.push_back(find(c16));
    keys.push_back(find(last));
  }
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  return keys;
}

// How many keys of the login the game did not get as typed, held to the
// typed keys in order as far as the game got them: a key that arrived in
// another state, one pressed more than once (it repeated), a press of a key
// not typed there. Modifier keys are left out.
int keys_not_as_typed(const std::vector<Json>& got, const std::vector<TypedKey>& typed,
                      const std::set<std::uint8_t>& modifier_keys) {
  int wrong = 0;
  std::size_t next = 0;
  bool last_wrong = false;
  for (const Json& key : got) {
    const auto keycode = key["keycode"].get<std::uint8_t>();
    if (modifier_keys.contains(keycode)) continue;
    const auto state = static_cast<std::uint16_t>(key["state"].get<std::uint32_t>() & kTypedStateMask);
    if (next < typed.size() && keycode == typed[next].keycode) {
      last_wrong = state != typed[next].state;
      wrong += last_wrong;
      ++next;
      continue;
    }
    const bool again = next > 0 && keycode == typed[next - 1].keycode;  // counted with that key, once
    if (!(again && last_wrong)) ++wrong;
    last_wrong = true;
  }
  return wrong;
}

// The player: a connection of its own that presses keys and moves the
// pointer through XTEST, and activates windows as a task bar would.
class Player {
 public:
  Player() : conn_(xcb_connect(nullptr, nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    std::free(xcb_xkb_use_extension_reply(conn_, xcb_xkb_use_extension(conn_, 1, 0), nullptr));
    std::free(xcb_input_xi_query_version_reply(conn_, xcb_input_xi_query_version(conn_, 2, 2), nullptr));
  }
  ~Player() { xcb_disconnect(conn_); }

  void key(std::uint8_t keycode, bool press) {
    xcb_test_fake_input(conn_, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
  }
  void move(int x, int y) {
    xcb_test_fake_input(conn_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, static_cast<std::int16_t>(x),
                        static_cast<std::int16_t>(y), 0);
    sync();
  }
  // Locks exactly these modifiers (Caps Lock: XCB_MOD_MASK_LOCK) and this
  // layout group, and latches none.
  void set_locks(std::uint8_t mods, std::uint8_t group) {
    xcb_xkb_latch_lock_state(conn_, XCB_XKB_ID_USE_CORE_KBD, 0xFF, mods, 1, group, 0, 0, 0);
    latch_modifiers(conn_, 0);
    sync();
  }
  KeyboardControls controls() { return read_controls(conn_); }
  void set_controls(const KeyboardControls& controls) {
    write_controls(conn_, controls);
    sync();
  }
  std::optional<xcb_input_device_id_t> own_keyboard() { return keyboard_device(conn_, kOwnKeyboard); }
  // A key pressed and released on the player's own keyboard (not the
  // synthetic one).
  void tap_on_own_keyboard(std::uint8_t keycode) {
    auto device = own_keyboard();
    ASSERT_TRUE(device) << "no keyboard named " << kOwnKeyboard;
    tap_on_device(conn_, *device, keycode);
    sync();
  }
  // The keycodes of the modifier keys, as the modifier map lists them.
  std::set<std::uint8_t> modifier_keys() {
    std::set<std::uint8_t> keys;
    auto* map = xcb_get_modifier_mapping_reply(conn_, xcb_get_modifier_mapping(conn_), nullptr);
    if (!map) return keys;
    const std::uint8_t* codes = xcb_get_modifier_mapping_keycodes(map);
    for (int i = 0; i < xcb_get_modifier_mapping_keycodes_length(map); ++i)
      if (codes[i] != 0) keys.insert(codes[i]);
    std::free(map);
    return keys;
  }
  void rotate_letters() {
    ASSERT_TRUE(test::rotate_letters(conn_));
    sync();
  }
  std::vector<TypedKey> typed(std::u16string_view account, std::u16string_view password) {
    return typed_keys(conn_, account, password);
  }
  // Says `window` is the active one, as the window manager would.
  void set_active_window_property(WindowId window) {
    const auto w = static_cast<xcb_window_t>(window);
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, root_, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32, 1, &w);
    sync();
  }
  // True while the window exists (its client has not gone).
  bool exists(xcb_window_t window) {
    auto* r = xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, window), nullptr);
    std::free(r);
    return r != nullptr;
  }
  void activate(WindowId window) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = static_cast<xcb_window_t>(window);
    message.type = atom("_NET_ACTIVE_WINDOW");
    message.data.data32[0] = 2;  // from a pager: the window manager obeys
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(conn_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    sync();
  }
  // True once the window manager has handled every request sent before: it
  // answers a frame-extents request (by setting the property on the window
  // asked about) only after the earlier ones.
  bool window_manager_caught_up() {
    const xcb_window_t probe = xcb_generate_id(conn_);
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, probe, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = probe;
    message.type = atom("_NET_REQUEST_FRAME_EXTENTS");
    xcb_send_event(conn_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    const xcb_atom_t extents = atom("_NET_FRAME_EXTENTS");
    const bool answered = eventually([&] {
      auto* r = xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, probe, extents, XCB_ATOM_ANY, 0, 4), nullptr);
      const bool set = r && r->type != XCB_NONE;
      std::free(r);
      return set;
    });
    xcb_destroy_window(conn_, probe);
    sync();
    return answered;
  }
  std::uint8_t keycode_of(const char* name) {
    // Xvfb's standard keycodes (evdev): enough for the few keys the player presses.
    static const std::map<std::string, std::uint8_t> codes{
        {"Escape", 9}, {"Control_L", 37}, {"a", 38}, {"Shift_L", 50}, {"F12", 96}};
    return codes.at(name);
  }
  // Freezes the pointer as a window manager's synchronous grab does: the
  // server holds every pointer event back until the grab ends.
  bool hold_pointer() {
    auto* r = xcb_grab_pointer_reply(
        conn_,
        xcb_grab_pointer(conn_, 0, root_, XCB_EVENT_MASK_BUTTON_PRESS, XCB_GRAB_MODE_SYNC, XCB_GRAB_MODE_ASYNC,
                         XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
        nullptr);
    const bool held = r && r->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(r);
    return held;
  }
  void release_pointer() {
    xcb_ungrab_pointer(conn_, XCB_CURRENT_TIME);
    sync();
  }
  // True when another client holds the keyboard: a grab of the player's own
  // is refused (and let go at once when it is not).
  bool keyboard_taken() {
    auto* r = xcb_grab_keyboard_reply(
        conn_, xcb_grab_keyboard(conn_, 0, root_, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
    const bool taken = !r || r->status != XCB_GRAB_STATUS_SUCCESS;
    std::free(r);
    if (!taken) xcb_ungrab_keyboard(conn_, XCB_CURRENT_TIME);
    sync();
    return taken;
  }
  // The origin of a window's client area on the screen.
  std::pair<int, int> origin(WindowId window) {
    auto* r = xcb_translate_coordinates_reply(
        conn_, xcb_translate_coordinates(conn_, static_cast<xcb_window_t>(window), root_, 0, 0), nullptr);
    std::pair<int, int> at{r ? r->dst_x : -1, r ? r->dst_y : -1};
    std::free(r);
    return at;
  }

 private:
  xcb_atom_t atom(const char* name) {
    auto* r = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, std::strlen(name), name), nullptr);
    xcb_atom_t a = r ? r->atom : XCB_NONE;
    std::free(r);
    return a;
  }
  void sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

  xcb_connection_t* conn_;
  xcb_window_t root_;
};

class GameInputX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under tests/support/with-x-desktop";
    ASSERT_EQ(run({"setxkbmap", "-layout", "us", "-option", ""}), 0);
    auto opened = make_game_input_factory(environment_snapshot())->open();
    ASSERT_TRUE(opened) << opened.error();
    input = std::move(*opened);
  }

  // The fake game started as the launcher starts the client: through "wine"
  // on the PATH, here a shell that runs the game as its child.
  std::unique_ptr<Game> launch(const std::vector<std::string>& args) {
    auto game = std::make_unique<Game>();
    game->log = dir / "game.log";
    std::string command = "'" ORVANE_FAKE_GAME "' --log '" + game->log.string() + "'";
    for (auto& a : args) command += " '" + a + "'";
    dir.write("bin/wine", "#!/bin/sh\n" + command + " &\nwait\n");
    fs::permissions(dir / "bin/wine", fs::perms::owner_all);
    dir.write("client/Wow.exe", "MZ");
    auto env = environment_snapshot();
    env["PATH"] = (dir / "bin").string() + ":" + env["PATH"];
    auto started = make_processes()->start_client(dir / "client/Wow.exe", dir / "client", env);
    EXPECT_TRUE(started) << (started ? "" : started.error());
    if (!started) return nullptr;
    game->launched = std::move(*started);
    game->pid = game->launched->pid();
    return wait_ready(std::move(game));
  }

  // A window of another program (not started by the launcher).
  std::unique_ptr<Game> foreign(const std::string& name, const std::vector<std::string>& args) {
    auto game = std::make_unique<Game>();
    game->log = dir / (name + ".log");
    std::vector<std::string> argv{ORVANE_FAKE_GAME, "--log", game->log.string(), "--title", name};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&game->direct, raw[0], nullptr, nullptr, raw.data(), environ), 0);
    game->pid = static_cast<std::uint32_t>(game->direct);
    return wait_ready(std::move(game));
  }

  std::unique_ptr<Game> wait_ready(std::unique_ptr<Game> game) {
    EXPECT_TRUE(eventually([&] { return !events(game->log, "ready").empty(); })) << "the fake game did not start";
    auto ready = events(game->log, "ready");
    if (ready.empty()) return nullptr;
    game->window = ready[0]["window"].get<WindowId>();
    game->process = ready[0]["pid"].get<pid_t>();
    game->inner = ready[0].value("inner", WindowId{0});
    game->grandchild = ready[0].value("grandchild", WindowId{0});
    return game;
  }

  // Waits until the game has put its picture on the window.
  void wait_drawn(Game& game) {
    ASSERT_TRUE(eventually([&] { return !events(game.log, "drawn").empty(); })) << "the fake game never drew";
  }

  // Makes `game` the active, focused window and waits until the backend
  // agrees and the window manager is done with the request (it would focus
  // the game again later otherwise, over a focus a test sets meanwhile).
  void bring_to_front(Game& game, std::uint32_t pid) {
    player.activate(game.window);
    ASSERT_TRUE(eventually([&] { return input->foreground_game_window(pid) == game.window; }))
        << "the window never came to the front";
    ASSERT_TRUE(player.window_manager_caught_up());
  }

  // The keys a window got before a marker key the player presses into it
  // now (brought to the front), read once the marker has arrived: every key
  // sent to it before has been logged by then.
  std::vector<Json> keys_before_marker(Game& game) {
    const std::uint8_t marker = player.keycode_of("F12");
    bring_to_front(game, game.pid);
    player.key(marker, true);
    player.key(marker, false);
    std::vector<Json> keys;
    auto is_marker = [&](const Json& k) { return k["keycode"] == marker; };
    EXPECT_TRUE(eventually([&] {
      keys = events(game.log, "key");
      return std::any_of(keys.begin(), keys.end(), is_marker);
    })) << "the marker key never reached the window";
    keys.erase(std::find_if(keys.rbegin(), keys.rend(), is_marker).base() - 1, keys.end());
    std::erase_if(keys, is_marker);
    return keys;
  }

  test::TempDir dir;
  std::unique_ptr<GameInput> input;
  Player player;
};

TEST(GameInputPids, SameOrDescendantFollowsParentsOnly) {
  // 100 ← 200 ← 300 (300's parent is 200), 400 unrelated, 500 loops onto itself.
  std::map<std::uint32_t, std::uint32_t> parents{{300, 200}, {200, 100}, {100, 1}, {400, 1}, {500, 500}};
  auto parent = [&](std::uint32_t pid) { return parents.contains(pid) ? parents[pid] : 0; };
  struct Case {
    std::uint32_t pid, ancestor;
    bool expected;
  } cases[] = {{100, 100, true}, {300, 100, true}, {200, 100, true}, {100, 300, false},
               {400, 100, false}, {500, 100, false}, {0, 0, false},  {999, 100, false}};
  for (auto c : cases)
    EXPECT_EQ(is_same_or_descendant(c.pid, c.ancestor, parent), c.expected) << c.pid << " under " << c.ancestor;
}

TEST(GameInputFactory, WaylandWithoutXServerIsUnavailable) {
  auto opened = make_game_input_factory({{"WAYLAND_DISPLAY", "wayland-0"}})->open();
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find("Wayland"), std::string::npos);
  EXPECT_FALSE(make_game_input_factory({})->open());
}

TEST_F(GameInputX11, CaptureIsPixelExact) {
  auto game = launch({"--size", "1024x768"});
  ASSERT_TRUE(game);
  bring_to_front(*game, game->pid);
  wait_drawn(*game);
  auto frame = input->capture_game_client_area(game->window);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->width, 1024u);
  ASSERT_EQ(frame->height, 768u);
  EXPECT_EQ(std::make_pair(frame->x, frame->y), player.origin(game->window));
  std::size_t wrong = 0;
  for (std::uint32_t y = 0; y < frame->height; ++y)
    for (std::uint32_t x = 0; x < frame->width; ++x) {
      const std::uint8_t* p = &frame->pixels[(std::size_t(y) * frame->width + x) * 4];
      auto want = fake_game::pattern_pixel(x, y);
      wrong += p[0] != want.blue || p[1] != want.green || p[2] != want.red || p[3] != 0;
    }
  EXPECT_EQ(wrong, 0u);
}

TEST_F(GameInputX11, CaptureClipsToTheScreenAndRefusesSizes) {
  // Placed past the bottom-right corner of the 1920 × 1080 screen: 300 × 200 show.
  auto game = foreign("clipped", {"--size", "1024x768", "--position", "1620,880", "--override-redirect", "1"});
  ASSERT_TRUE(game);
  wait_drawn(*game);
  auto frame = input->capture_game_client_area(game->window);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->x, 1620);
  EXPECT_EQ(frame->y, 880);
  std::size_t wrong = 0;
  for (std::uint32_t y = 0; y < frame->height; ++y)
    for (std::uint32_t x = 0; x < frame->width; ++x) {
      const std::uint8_t* p = &frame->pixels[(std::size_t(y) * frame->width + x) * 4];
      const bool shown = x < 300 && y < 200;
      auto want = shown ? fake_game::pattern_pixel(x, y) : fake_game::Bgr{0, 0, 0};
      wrong += p[0] != want.blue || p[1] != want.green || p[2] != want.red || p[3] != 0;
    }
  EXPECT_EQ(wrong, 0u);

  struct Case {
    const char* size;
    const char* position;
    bool captured;
  } cases[] = {{"639x400", "0,0", false}, {"640x399", "0,0", false}, {"640x400", "0,0", true},
               {"800x600", "1920,0", false}, {"800x600", "0,1080", false}, {"800x600", "1919,1079", true}};
  for (auto c : cases) {
    auto other = foreign(std::string("size-") + c.size + "-" + c.position,
                         {"--size", c.size, "--position", c.position, "--override-redirect", "1"});
    ASSERT_TRUE(other);
    EXPECT_EQ(input->capture_game_client_area(other->window).has_value(), c.captured) << c.size << " at " << c.position;
  }
}

TEST_F(GameInputX11, ClickIsTheLastInputUntilThePlayerMoves) {
  auto game = launch({"--size", "800x600"});
  ASSERT_TRUE(game);
  bring_to_front(*game, game->pid);
  auto [ox, oy] = player.origin(game->window);
  EXPECT_EQ(input->root_window_at(ox + 100, oy + 50), game->window);
  EXPECT_TRUE(input->no_keys_down());

  auto click = input->click_at(ox + 100, oy + 50);
  ASSERT_TRUE(click.sent);
  EXPECT_EQ(input->last_input_tick(), (InputTick{true, click.tick}));
  EXPECT_TRUE(input->cursor_near(ox + 101, oy + 49));
  EXPECT_FALSE(input->cursor_near(ox + 102, oy + 50));
  ASSERT_TRUE(eventually([&] { return !events(game->log, "click").empty(); }));
  auto clicked = events(game->log, "click")[0];
  EXPECT_EQ(clicked["x"], 100);
  EXPECT_EQ(clicked["y"], 50);

  player.move(ox + 300, oy + 300);
  EXPECT_NE(input->last_input_tick().tick, click.tick);
  EXPECT_FALSE(input->cursor_near(ox + 100, oy + 50));

  player.key(player.keycode_of("Shift_L"), true);
  EXPECT_FALSE(input->no_keys_down());
  player.key(player.keycode_of("Shift_L"), false);
  EXPECT_TRUE(input->no_keys_down());
}

// A window manager that focuses on click holds the pointer with a synchronous
// grab until it has handled the press; the release, and its raw event, come
// only then. A busy window manager takes its time, and the click still counts.
TEST_F(GameInputX11, AClickHeldBackByTheWindowManagerStillCounts) {
  auto game = launch({"--size", "800x600"});
  ASSERT_TRUE(game);
  bring_to_front(*game, game->pid);
  auto [ox, oy] = player.origin(game->window);

  ASSERT_TRUE(player.hold_pointer());
  constexpr auto held_for = 1500ms;
  const auto start = std::chrono::steady_clock::now();
  std::thread window_manager([&] {
    std::this_thread::sleep_for(held_for);
    player.release_pointer();
  });
  auto click = input->click_at(ox + 100, oy + 50);
  window_manager.join();
  ASSERT_TRUE(click.sent);
  EXPECT_GE(std::chrono::steady_clock::now() - start, held_for);
  EXPECT_EQ(input->last_input_tick(), (InputTick{true, click.tick}));
  EXPECT_TRUE(eventually([&] { return !events(game->log, "click").empty(); }));
}

TEST_F(GameInputX11, EscapeCancelsWithoutReachingTheGame) {
  auto game = launch({"--size", "800x600"});
  ASSERT_TRUE(game);
  bring_to_front(*game, game->pid);
  ASSERT_TRUE(input->grab_cancel_key());
  EXPECT_FALSE(input->cancel_requested());
  player.key(player.keycode_of("Escape"), true);
  player.key(player.keycode_of("Escape"), false);
  EXPECT_TRUE(input->cancel_requested());
  EXPECT_FALSE(input->cancel_requested());  // one press, one answer
  // A key that is not Esc still reaches the game, so the game's log is live.
  player.key(player.keycode_of("a"), true);
  player.key(player.keycode_of("a"), false);
  ASSERT_TRUE(eventually([&] { return !events(game->log, "key").empty(); }));
  for (auto& key : events(game->log, "key")) EXPECT_NE(key["keycode"], player.keycode_of("Escape"));

  input->release_cancel_key();
  player.key(player.keycode_of("Escape"), true);
  player.key(player.keycode_of("Escape"), false);
  EXPECT_TRUE(eventually([&] {
    for (auto& key : events(game->log, "key"))
      if (key["keycode"] == player.keycode_of("Escape")) return true;
    return false;
  }));
}

std::u16string ascii(char32_t from, char32_t to) {
  std::u16string text;
  for (char32_t c = from; c <= to; ++c) text.push_back(static_cast<char16_t>(c));
  return text;
}

std::string utf8(std::u16string_view text) { return std::string(text.begin(), text.end()); }  // ASCII only

TEST_F(GameInputX11, PrintableAsciiRoundTripsWithARussianLayoutFirst) {
  ASSERT_EQ(run({"setxkbmap", "-layout", "ru,us", "-option", ""}), 0);
  auto game = launch({"--size", "800x600"});
  ASSERT_TRUE(game);
  bring_to_front(*game, game->pid);
  // Twice: the second typing must replace what the first left in the fields.
  const std::u16string account = ascii(0x20, 0x4F), password = ascii(0x50, 0x7E);
  auto [ox, oy] = player.origin(game->window);
  for (auto [a, p] : {std::pair<std::u16string, std::u16string>{u"old", u"x"}, {account, password}}) {
    ASSERT_TRUE(input->click_at(ox + 10, oy + 10).sent);  // into the account field, as the login run does
    auto inputs = input->build_credential_inputs(a, p);
    ASSERT_TRUE(inputs) << inputs.error();
    EXPECT_EQ(input->send_inputs(game->window, game->pid, *inputs), inputs->size());
  }
  ASSERT_TRUE(eventually([&] { return events(game->log, "submit").size() == 2; }));
  auto submit = events(game->log, "submit")[1];
  EXPECT_EQ(submit["account"], utf8(account));
  EXPECT_EQ(submit["password"], utf8(password));
  EXPECT_TRUE(input->no_keys_down());

  // The Russian group is active again: the player's next key types Cyrillic.
  const auto before = events(game->log, "key").size();
  player.key(player.keycode_of("a"), true);
  player.key(player.keycode_of("a"), false);
  ASSERT_TRUE(eventually([&] { return events(game->log, "key").size() > before; }));
  EXPECT_EQ(events(game->log, "key").back()["keysym"], 0x6c6);  // Cyrillic_ef
}

TEST_F(GameInputX11, ACharacterThatNeedsRemappingSendsNothing) {
  ASSERT_EQ(run({"setxkbmap", "-layout", "ru,us", "-option", ""}), 0);
  auto game = launch({"--size", "800x600"});
  ASSERT_TRUE(game);
  bring_to_front(*game, game->pid);
  // No key of either layout types these; Latin letters need "us" in the map.
  auto cjk = input->build_credential_inputs(u"ACCOUNT", u"pass\u65E5word");
  ASSERT_FALSE(cjk);
  EXPECT_EQ(cjk.error().find("pass"), std::string::npos);
  ASSERT_EQ(run({"setxkbmap", "-layout", "ru", "-option", ""}), 0);
  EXPECT_FALSE(input->build_credential_inputs(u"ACCOUNT", u"secret"));
  EXPECT_TRUE(input->build_credential_inputs(u"\u0410\u0411", u"\u0432\u0433"));  // Cyrillic types
  EXPECT_TRUE(keys_before_marker(*game).empty()) << "keys reached the game";
}

TEST_F(GameInputX11, AForeignWindowInFrontGetsNothingTyped) {
  auto game = launch({"--size", "800x600"});
  ASSERT_TRUE(game);
  bring_to_front(*game, game->pid);
  auto inputs = input->build_credential_inputs(u"ACCOUNT", u"secret");
  ASSERT_TRUE(inputs);

  // Another program's window, and one that claims the game's pid in _NET_WM_PID.
  auto other = foreign("other", {"--size", "800x600"});
  auto forged = foreign("forged", {"--size", "800x600", "--wm-pid", std::to_string(game->pid)});
  ASSERT_TRUE(other && forged);
  for (Game* front : {other.get(), forged.get()}) {
    bring_to_front(*front, front->pid);
    EXPECT_EQ(input->foreground_game_window(game->pid), std::nullopt);
    EXPECT_EQ(input->send_inputs(game->window, game->pid, *inputs), 0u);
    // Even when the caller names the foreign window as the game's.
    EXPECT_EQ(input->send_inputs(front->window, game->pid, *inputs), 0u);
  }
  // The windows are alive and would have logged keys: each gets the player's key once in front.
  for (Game* window : {forged.get(), other.get(), game.get()})
    EXPECT_TRUE(keys_before_marker(*window).empty()) << "keys reached " << window->log;
}

// The fake game as the login run meets it: the rendered login form, captured
// as drawn; typing submits; the character list follows; a click on the wanted
// entry selects it and a click on Enter World enters.
TEST_F(GameInputX11, FakeGameWalksFromLoginFormToEnterWorld) {
  const fs::path frames = dir / "frames";
  ASSERT_EQ(run({ORVANE_SOURCE_DIR "/tools/login_form_frames", frames.string(), "english", "1276x717"}), 0);
  ASSERT_EQ(run({ORVANE_SOURCE_DIR "/tools/character_screen_frames", frames.string(), "1276x717", "Orvane", "Thrall",
                 "Jaina"}),
            0);
  auto layout = Json::parse(test::read_file(frames / "characters-1276x717.json"));
  auto box = [](const Json& b) {
    return std::to_string(b[0].get<int>()) + "," + std::to_string(b[1].get<int>()) + "," +
           std::to_string(b[2].get<int>()) + "," + std::to_string(b[3].get<int>());
  };
  auto game = launch({"--size", "1276x717", "--login", (frames / "english-1276x717.bgra").string(), "--characters",
                      (frames / "characters-1276x717.bgra").string(), "--characters-selected",
                      (frames / "characters-selected-1276x717.bgra").string(), "--name-box",
                      box(layout["name_box"]), "--enter-box", box(layout["enter_box"])});
  ASSERT_TRUE(game);
  bring_to_front(*game, game->pid);
  wait_drawn(*game);
  auto frame = input->capture_game_client_area(game->window);
  ASSERT_TRUE(frame);
  const std::string form = test::read_file(frames / "english-1276x717.bgra");
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < form.size(); i += 4)
    wrong += frame->pixels[i] != std::uint8_t(form[i]) || frame->pixels[i + 1] != std::uint8_t(form[i + 1]) ||
             frame->pixels[i + 2] != std::uint8_t(form[i + 2]);
  EXPECT_EQ(wrong, 0u);

  ASSERT_TRUE(input->click_at(frame->x + 638, frame->y + 360).sent);
  auto inputs = input->build_credential_inputs(u"ACCOUNT", u"secret");
  ASSERT_TRUE(inputs);
  ASSERT_EQ(input->send_inputs(game->window, game->pid, *inputs), inputs->size());
  ASSERT_TRUE(eventually([&] { return !events(game->log, "submit").empty(); }));
  EXPECT_EQ(events(game->log, "submit")[0]["account"], "ACCOUNT");

  auto& click = layout["profile"]["names"][0]["glyph"];
  ASSERT_TRUE(input->click_at(frame->x + click["x"].get<int>() + 40, frame->y + click["y"].get<int>() + 8).sent);
  ASSERT_TRUE(eventually([&] { return !events(game->log, "selected").empty(); }));
  auto& enter = layout["profile"]["screen"]["click"];
  ASSERT_TRUE(input->click_at(frame->x + enter[0].get<int>(), frame->y + enter[1].get<int>()).sent);
  EXPECT_TRUE(eventually([&] { return !events(game->log, "enter_world").empty(); }));
}


// Another program that could receive keys meant for the game.
// The slave device XTEST keys come from, attached or floating (grabbed).
std::optional<xcb_input_device_id_t> synthetic_keyboard(xcb_connection_t* c) {
  return keyboard_device(c, "Virtual core XTEST keyboard");
}

class KeyTaker {
 public:
  virtual ~KeyTaker() = default;
  // The key presses it has received so far.
  virtual int presses_received() = 0;
};

// Another client of the display, on a thread of its own: it sees every key
// press and release the server processes (XInput 2 raw events, whoever
// receives the key), and once the armed number of presses has been seen it
// acts at once on its own connection (takes the focus or the keyboard,
// presses keys). On a busy machine it may act only after the whole burst:
// it tells which presses the server had processed before its action. It has
// a window of its own, beside the game's or inside it, which counts every
// key it receives.
class Bystander final : public KeyTaker {
 public:
  struct RawKey {
    bool press;
    std::uint8_t keycode;
  };
  using Action = std::function<void(xcb_connection_t*, xcb_window_t)>;

  explicit Bystander(std::optional<xcb_window_t> inside = std::nullopt) : conn_(xcb_connect(nullptr, nullptr)) {
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    root_ = screen->root;
    auto* version = xcb_input_xi_query_version_reply(conn_, xcb_input_xi_query_version(conn_, 2, 2), nullptr);
    std::free(version);
    std::free(xcb_xkb_use_extension_reply(conn_, xcb_xkb_use_extension(conn_, 1, 0), nullptr));  // may lock keys
    struct {
      xcb_input_event_mask_t head;
      std::uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
           XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
    xcb_input_xi_select_events(conn_, root_, 1, &mask.head);
    // A plain window beside the game, left alone by the window manager, or
    // one inside the game's window.
    window_ = xcb_generate_id(conn_);
    const std::uint32_t values[] = {screen->white_pixel, 1, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_FOCUS_CHANGE};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, inside.value_or(root_), inside ? 10 : 1200,
                      inside ? 10 : 700, 400, 300, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(conn_, window_);
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    xi_opcode_ = xcb_get_extension_data(conn_, &xcb_input_id)->major_opcode;
    thread_ = std::thread([this] { loop(); });
  }

  ~Bystander() override {
    release_synthetic_keyboard();
    stop();
    xcb_disconnect(conn_);
  }

  // After `presses` more key presses (of `keycode` only, when given), runs
  // the action once. Counted from here: every key event the server sent
  // before is read and dropped first.
  bool arm(int presses, std::optional<std::uint8_t> keycode, Action action) {
    std::unique_lock lock(mutex_);
    armed_ = Armed{presses, keycode, std::move(action)};
    return changed_.wait_for(lock, kPatience, [&] { return !armed_; });
  }

  bool wait_fired(std::chrono::milliseconds limit = kPatience) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return fired_; });
  }

  // Runs the action at once on the calling thread (at a moment the test
  // picked inside the typing, see GameInputSeams) and returns once the
  // server has carried it out.
  void act_now(const Action& action) {
    action(conn_, window_);
    round_trip();
    std::lock_guard lock(mutex_);
    keys_before_action_ = keys_.size();
    fired_ = true;
    changed_.notify_all();
  }
  bool fired() {
    std::lock_guard lock(mutex_);
    return fired_;
  }

  // True when the action reached the server before any press of `keycode`
  // since arm() (false before it fired): the presses the server processed
  // before the action's round trip include every one before the action.
  bool acted_before_press_of(std::uint8_t keycode) {
    std::lock_guard lock(mutex_);
    if (!fired_) return false;
    return std::none_of(keys_.begin(), keys_.begin() + static_cast<std::ptrdiff_t>(keys_before_action_),
                        [&](const RawKey& k) { return k.press && k.keycode == keycode; });
  }

  // Takes the keyboard as an open menu does: every key goes to its window.
  bool grab_keyboard() {
    auto* r = xcb_grab_keyboard_reply(
        conn_, xcb_grab_keyboard(conn_, 0, window_, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr);
    const bool held = r && r->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(r);
    return held;
  }
  void release_keyboard() {
    xcb_ungrab_keyboard(conn_, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
  }
  // Takes the device XTEST keys come from, and only that (XInput 2): the
  // player's own keyboard keeps working. Active: every synthetic key goes to
  // this client's window. Passive, with any modifiers, on the root window:
  // a synthetic press of a grabbed key makes the grab active until that key
  // is released; either every key, or each key that is not a modifier (so
  // the launcher's Control, Shift and AltGr pass and only its keys that type
  // something are taken).
  enum class Grab { active, passive_every_key, passive_non_modifiers };
  bool grab_synthetic_keyboard(Grab kind) {
    auto device = synthetic_keyboard(conn_);
    if (!device) return false;
    const std::uint32_t keys = XCB_INPUT_XI_EVENT_MASK_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_KEY_RELEASE;
    bool held = false;
    if (kind == Grab::active) {
      auto* r = xcb_input_xi_grab_device_reply(
          conn_,
          xcb_input_xi_grab_device(conn_, window_, XCB_CURRENT_TIME, XCB_NONE, *device, XCB_INPUT_GRAB_MODE_22_ASYNC,
                                   XCB_INPUT_GRAB_MODE_22_ASYNC, XCB_INPUT_GRAB_OWNER_NO_OWNER, 1, &keys),
          nullptr);
      held = r && r->status == XCB_GRAB_STATUS_SUCCESS;
      std::free(r);
    } else {
      passive_keys_ = kind == Grab::passive_every_key ? std::vector<std::uint8_t>{0 /* any key */} : non_modifier_keys();
      const std::uint32_t any_modifier = XCB_INPUT_MODIFIER_MASK_ANY;
      std::vector<xcb_input_xi_passive_grab_device_cookie_t> cookies;
      for (std::uint8_t key : passive_keys_)
        cookies.push_back(xcb_input_xi_passive_grab_device(
            conn_, XCB_CURRENT_TIME, root_, XCB_NONE, key, *device, 1, 1, XCB_INPUT_GRAB_TYPE_KEYCODE,
            XCB_INPUT_GRAB_MODE_22_ASYNC, XCB_INPUT_GRAB_MODE_22_ASYNC, XCB_INPUT_GRAB_OWNER_NO_OWNER, &keys,
            &any_modifier));
      held = !cookies.empty();
      for (auto cookie : cookies) {
        auto* r = xcb_input_xi_passive_grab_device_reply(conn_, cookie, nullptr);
        held = held && r && r->num_modifiers == 0;  // no modifier combination failed
        std::free(r);
      }
    }
    if (held) synthetic_grab_ = {kind, *device};
    return held;
  }

  // The key presses its grab of the synthetic keyboard delivered, in order.
  std::vector<std::uint8_t> grabbed_presses() {
    std::lock_guard lock(mutex_);
    return grabbed_presses_;
  }

  // Selects key presses on another client's window, as any client may: a
  // press goes to the first window up from the pointer that some client
  // selects it on, and then to every client that selects it there.
  void listen_on(xcb_window_t window) {
    count_presses_on(window);
    const std::uint32_t mask = XCB_EVENT_MASK_KEY_PRESS;
    xcb_change_window_attributes(conn_, window, XCB_CW_EVENT_MASK, &mask);
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
  }
  // Counts the key presses it gets on another client's window once an
  // action of its own selects them there.
  void count_presses_on(xcb_window_t window) { listened_ = window; }

  xcb_window_t own_window() const { return window_; }

  void focus_own_window() { focus_on(window_); }
  // Sets the focus on any window, as any client may.
  void focus_on(xcb_window_t window) {
    xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
  }

  int presses_received() override { return received_; }

  // The raw key events since the last arm(), in the server's order.
  std::vector<RawKey> keys() {
    std::lock_guard lock(mutex_);
    return keys_;
  }

  // Ends the thread and answers how many key presses its window received.
  int stop_and_count_received() {
    stop();
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    drain();
    return received_;
  }

 private:
  // Let go before the connection closes, and seen by the server before the
  // next test step.
  void release_synthetic_keyboard() {
    if (!synthetic_grab_) return;
    auto [kind, device] = *synthetic_grab_;
    if (kind == Grab::active) {
      xcb_input_xi_ungrab_device(conn_, XCB_CURRENT_TIME, device);
    } else {
      const std::uint32_t any_modifier = XCB_INPUT_MODIFIER_MASK_ANY;
      for (std::uint8_t key : passive_keys_)
        xcb_input_xi_passive_ungrab_device(conn_, root_, key, device, 1, XCB_INPUT_GRAB_TYPE_KEYCODE, &any_modifier);
    }
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    synthetic_grab_.reset();
  }

  // Every keycode the core protocol can send that the modifier map does not list.
  std::vector<std::uint8_t> non_modifier_keys() {
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    auto* map = xcb_get_modifier_mapping_reply(conn_, xcb_get_modifier_mapping(conn_), nullptr);
    std::vector<std::uint8_t> keys;
    if (!map) return keys;
    const std::uint8_t* modifiers = xcb_get_modifier_mapping_keycodes(map);
    const int modifier_count = xcb_get_modifier_mapping_keycodes_length(map);
    for (int key = setup->min_keycode; key <= setup->max_keycode; ++key)
      if (std::find(modifiers, modifiers + modifier_count, key) == modifiers + modifier_count)
        keys.push_back(static_cast<std::uint8_t>(key));
    std::free(map);
    return keys;
  }

  void stop() {
    if (!thread_.joinable()) return;
    done_ = true;
    thread_.join();
  }

  void loop() {
    const int fd = xcb_get_file_descriptor(conn_);
    while (!done_) {
      take_armed();
      drain();
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 10);
    }
  }

  // Installs what arm() asked for once every event the server sent before
  // has come (a round trip) and been read.
  void take_armed() {
    {
      std::lock_guard lock(mutex_);
      if (!armed_) return;
      action_ = nullptr;
    }
    round_trip();
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(conn_)) handle(event);
    std::lock_guard lock(mutex_);
    left_ = armed_->presses;
    keycode_ = armed_->keycode;
    action_ = std::move(armed_->action);
    armed_.reset();
    fired_ = false;
    keys_.clear();
    keys_before_action_ = 0;
    changed_.notify_all();
  }

  void drain() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
      Action act = handle(event);
      if (!act) continue;
      act(conn_, window_);
      // A round trip: the server has carried the action out (the player's
      // keys are down and up again) before anyone is told. Every key event
      // it processed before the action came before the reply.
      round_trip();
      while (xcb_generic_event_t* queued = xcb_poll_for_queued_event(conn_)) handle(queued);
      std::lock_guard lock(mutex_);
      keys_before_action_ = keys_.size();
      fired_ = true;
      changed_.notify_all();
    }
  }

  // Records one event (and frees it); answers the action when its press has come.
  Action handle(xcb_generic_event_t* event) {
    Action act;
    const std::uint8_t type = event->response_type & 0x7F;
    if (type == XCB_KEY_PRESS) {
      const xcb_window_t at = reinterpret_cast<xcb_key_press_event_t*>(event)->event;
      if (at == window_ || at == listened_) ++received_;
    }
    if (type == XCB_GE_GENERIC) {
      auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(event);
      auto* raw = reinterpret_cast<xcb_input_raw_key_press_event_t*>(event);
      if (ge->extension == xi_opcode_ && ge->event_type == XCB_INPUT_KEY_PRESS) {
        // Only a grab of its own delivers these.
        std::lock_guard lock(mutex_);
        grabbed_presses_.push_back(
            static_cast<std::uint8_t>(reinterpret_cast<xcb_input_key_press_event_t*>(event)->detail));
        ++received_;
      }
      const bool press = ge->event_type == XCB_INPUT_RAW_KEY_PRESS;
      if (ge->extension == xi_opcode_ && (press || ge->event_type == XCB_INPUT_RAW_KEY_RELEASE)) {
        std::lock_guard lock(mutex_);
        keys_.push_back({press, static_cast<std::uint8_t>(raw->detail)});
        if (press && action_ && (!keycode_ || *keycode_ == raw->detail) && --left_ <= 0) act = std::exchange(action_, nullptr);
      }
    }
    std::free(event);
    return act;
  }

  void round_trip() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

  xcb_connection_t* conn_;
  xcb_window_t root_ = 0, window_ = 0;
  std::atomic<xcb_window_t> listened_{XCB_NONE};  // another client's window it selects key presses on
  std::uint8_t xi_opcode_ = 0;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  struct Armed {
    int presses;
    std::optional<std::uint8_t> keycode;
    Action action;
  };
  std::optional<Armed> armed_;  // asked for by arm(), not yet installed
  int left_ = 0;
  std::optional<std::uint8_t> keycode_;
  Action action_;
  bool fired_ = false;
  std::vector<RawKey> keys_;
  std::size_t keys_before_action_ = 0;  // of keys_: those the server processed before the action
  std::vector<std::uint8_t> grabbed_presses_;
  std::atomic<int> received_{0};
  std::optional<std::pair<Grab, xcb_input_device_id_t>> synthetic_grab_;
  std::vector<std::uint8_t> passive_keys_;  // keycodes of a passive grab (0: any key)
};

// A client that selects key presses on the game's window, as any client
// may: it gets a copy of every press the game's window gets, the game's own
// delivery unchanged. It reads them without a request of its own, so it
// sees them while the typing holds the server.
class PressCopies {
 public:
  explicit PressCopies(xcb_window_t window) : conn_(xcb_connect(nullptr, nullptr)) {
    const std::uint32_t mask = XCB_EVENT_MASK_KEY_PRESS;
    xcb_change_window_attributes(conn_, window, XCB_CW_EVENT_MASK, &mask);
    forget();
  }
  ~PressCopies() { xcb_disconnect(conn_); }
  PressCopies(const PressCopies&) = delete;
  PressCopies& operator=(const PressCopies&) = delete;

  // Counts from here: every press the server delivered before is read (a
  // round trip) and dropped.
  void forget() {
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) std::free(event);
    counted_.clear();
  }

  // Waits until the window has got `count` presses of `keycode` since
  // forget(); false when it had not within `limit`.
  bool wait_presses(std::uint8_t keycode, int count, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    const int fd = xcb_get_file_descriptor(conn_);
    for (;;) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
        if ((event->response_type & 0x7F) == XCB_KEY_PRESS)
          ++counted_[reinterpret_cast<xcb_key_press_event_t*>(event)->detail];
        std::free(event);
      }
      if (counted_[keycode] >= count) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left <= 0ms || xcb_connection_has_error(conn_)) return false;
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<std::chrono::milliseconds>(left, 100ms).count()));
    }
  }

 private:
  xcb_connection_t* conn_;
  std::map<std::uint8_t, int> counted_;
};

// A GTK popup menu open over a point of the screen (popup_menu.py): while it
// is up, GTK holds the keyboard.
class PopupMenu final : public KeyTaker {
 public:
  PopupMenu(fs::path log, int x, int y) : log_(std::move(log)) {
    std::vector<std::string> args{ORVANE_SOURCE_DIR "/tests/x11/popup_menu.py", log_.string(), std::to_string(x),
                                  std::to_string(y)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  }
  ~PopupMenu() override {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  bool shown() { return lines("shown") > 0; }
  int presses_received() override { return lines("key"); }

 private:
  int lines(std::string_view word) {
    std::ifstream in(log_);
    int count = 0;
    for (std::string line; std::getline(in, line);) count += line.starts_with(word);
    return count;
  }

  fs::path log_;
  pid_t pid_ = 0;
};

std::u16string mixed_password(std::size_t length) {
  const std::u16string chars = u"abcXYZ0189klmQRS";
  std::u16string text;
  for (std::size_t i = 0; i < length; ++i) text.push_back(chars[(i * 7 + i / 3) % chars.size()]);
  return text;
}

// The last key every burst presses: it submits the game's login form.
constexpr std::uint8_t kReturn = 36;

// Another program takes the focus or the keyboard (as a menu popping up
// does) at a random press of the burst: from then on no key goes anywhere.
// A trial counts only when the theft reached the server before the burst's
// last press: a busy machine may run the thief only after the whole burst.
TEST_F(GameInputX11, AProgramTakingTheFocusOrKeyboardMidTypingGetsNoKey) {
  auto game = launch({"--size", "800x600"});
  ASSERT_TRUE(game);
  struct Theft {
    const char* name;
    int bursts;  // thefts in time wanted; at most three times as many tried
    Bystander::Action act;
  } thefts[] = {
      {"the focus", 60,
       [](xcb_connection_t* c, xcb_window_t own) {
         xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, own, XCB_CURRENT_TIME);
       }},
      {"the keyboard", 30,
       [](xcb_connection_t* c, xcb_window_t own) {
         auto grab = xcb_grab_keyboard(c, 0, own, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
         xcb_discard_reply(c, grab.sequence);
       }},
  };
  std::mt19937 random(std::random_device{}());
  // Long enough that the thief usually acts well before the end.
  const std::u16string password = mixed_password(300);
  int late = 0;  // bursts the thief met only after their last press: the game may have had them
  for (const Theft& theft : thefts) {
    SCOPED_TRACE(theft.name);
    Bystander thief;
    int in_time = 0;
    for (int burst = 0; burst < 3 * theft.bursts && in_time < theft.bursts; ++burst) {
      bring_to_front(*game, game->pid);
      auto inputs = input->build_credential_inputs(u"ACCOUNT", password);
      ASSERT_TRUE(inputs);
      // At a random press of the burst (well before its end), the thief acts.
      const int at = std::uniform_int_distribution<int>(1, 60)(random);
      ASSERT_TRUE(thief.arm(at, std::nullopt, theft.act));
      const std::size_t sent = input->send_inputs(game->window, game->pid, *inputs);
      ASSERT_TRUE(thief.wait_fired()) << "burst " << burst;
      EXPECT_TRUE(input->no_keys_down()) << "burst " << burst;
      thief.release_keyboard();
      if (!thief.acted_before_press_of(kReturn)) {
        ++late;
        continue;
      }
      ++in_time;
      EXPECT_LT(sent, inputs->size()) << "burst " << burst << ", stolen after press " << at;
    }
    // Most thefts come in time even at load 100 on 8 cores.
    EXPECT_GE(in_time, theft.bursts / 2) << "too few thefts before the burst's end to tell";
    EXPECT_EQ(thief.stop_and_count_received(), 0);
  }
  RecordProperty("late_bursts", late);
  EXPECT_LE(events(game->log, "submit").size(), static_cast<std::size_t>(late));
}

// The game's window is in front with the focus, and yet another program
// would receive the keys: one that holds the keyboard (XTEST keys go to a
// grab, whatever has the focus), a real toolkit's popup menu (it holds the
// keyboard while it is open), a window another program made inside the
// game's, focused or under the pointer, and another program's selection of
// key presses on the window the game draws into inside its own (as Wine
// does), under the pointer: a key goes to the first window up from the
// pointer that any client selects it on; and the focus moved onto one of
// the game's own windows inside its own, where another program selects key
// presses: the game takes its keys on its top-level window only, so the
// game is not in front then. No key is sent, so the typing counts as
// incomplete; with nobody else's selection every key reaches the game.
TEST_F(GameInputX11, NoKeyGoesWhereAnotherProgramWouldTakeIt) {
  auto game = launch({"--size", "800x600", "--inner-window", "2"});
  ASSERT_TRUE(game);
  ASSERT_NE(game->grandchild, 0u);
  auto [ox, oy] = player.origin(game->window);
  struct Case {
    const char* name;
    std::function<std::unique_ptr<KeyTaker>()> open;
  } cases[] = {
      {"a client holding the keyboard",
       [] {
         auto grabber = std::make_unique<Bystander>();
         EXPECT_TRUE(grabber->grab_keyboard());
         return std::unique_ptr<KeyTaker>(std::move(grabber));
       }},
      {"a GTK popup menu over the game",
       [&] {
         auto menu = std::make_unique<PopupMenu>(dir / "menu.log", ox + 100, oy + 100);
         EXPECT_TRUE(eventually([&] { return menu->shown() && player.keyboard_taken(); }))
             << "the menu never took the keyboard";
         return std::unique_ptr<KeyTaker>(std::move(menu));
       }},
      {"XI2 grab of the XTEST keyboard",
       [] {
         auto thief = std::make_unique<Bystander>();
         EXPECT_TRUE(thief->grab_synthetic_keyboard(Bystander::Grab::active));
         return std::unique_ptr<KeyTaker>(std::move(thief));
       }},
      {"another program's window inside the game's, focused",
       [&] {
         auto inside = std::make_unique<Bystander>(static_cast<xcb_window_t>(game->window));
         inside->focus_own_window();
         return std::unique_ptr<KeyTaker>(std::move(inside));
       }},
      // The focus stays on the game's window, but a key goes to the window
      // under the pointer inside it that selects key presses.
      {"another program's window inside the game's, under the pointer",
       [&] {
         auto inside = std::make_unique<Bystander>(static_cast<xcb_window_t>(game->window));
         player.move(ox + 100, oy + 100);
         return std::unique_ptr<KeyTaker>(std::move(inside));
       }},
      // The game's own window, selecting only exposure: without the other
      // program's selection the keys go on up to the game's focus window.
      {"another program's key selection on the game's own inner window, under the pointer",
       [&] {
         auto listener = std::make_unique<Bystander>();
         listener->listen_on(static_cast<xcb_window_t>(game->inner));
         player.move(ox + 100, oy + 100);
         return std::unique_ptr<KeyTaker>(std::move(listener));
       }},
      // The pointer away from the game: a key goes straight to the focus window.
      {"the focus on the game's own inner window, another program's key selection there",
       [&] {
         auto listener = std::make_unique<Bystander>();
         listener->listen_on(static_cast<xcb_window_t>(game->inner));
         listener->focus_on(static_cast<xcb_window_t>(game->inner));
         player.move(ox + 900, oy + 100);
         EXPECT_EQ(input->foreground_game_window(game->pid), std::nullopt) << "the game counts as in front";
         return std::unique_ptr<KeyTaker>(std::move(listener));
       }},
      {"the focus on the game's own grand-child window, another program's key selection there, under the pointer",
       [&] {
         auto listener = std::make_unique<Bystander>();
         listener->listen_on(static_cast<xcb_window_t>(game->grandchild));
         listener->focus_on(static_cast<xcb_window_t>(game->grandchild));
         player.move(ox + 100, oy + 100);
         EXPECT_EQ(input->foreground_game_window(game->pid), std::nullopt) << "the game counts as in front";
         return std::unique_ptr<KeyTaker>(std::move(listener));
       }},
  };
  const std::uint8_t a = player.keycode_of("a");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bring_to_front(*game, game->pid);
    auto inputs = input->build_credential_inputs(u"ACCOUNT", u"secret");
    ASSERT_TRUE(inputs);
    auto taker = c.open();
    EXPECT_EQ(input->send_inputs(game->window, game->pid, *inputs), 0u);
    EXPECT_TRUE(input->no_keys_down());
    // It does take keys: the player's own reaches it, after anything typed before.
    player.key(a, true);
    player.key(a, false);
    EXPECT_TRUE(eventually([&] { return taker->presses_received() > 0; }));
    EXPECT_EQ(taker->presses_received(), 1) << "it received keys typed for the game";
    // Gone for good (the server has seen its end) before the next one.
    taker.reset();
    EXPECT_TRUE(eventually([&] { return !player.keyboard_taken(); }));
  }
  EXPECT_TRUE(keys_before_marker(*game).empty()) << "keys reached the game";

  // The same windows, the pointer over the inner one, nobody else's selection.
  bring_to_front(*game, game->pid);
  player.move(ox + 100, oy + 100);
  auto inputs = input->build_credential_inputs(u"ACCOUNT", u"secret");
  ASSERT_TRUE(inputs);
  EXPECT_EQ(input->send_inputs(game->window, game->pid, *inputs), inputs->size());
  ASSERT_TRUE(eventually([&] { return !events(game->log, "submit").empty(); }));
  EXPECT_EQ(events(game->log, "submit")[0]["account"], "ACCOUNT");
  EXPECT_EQ(events(game->log, "submit")[0]["password"], "secret");
}

// A passive grab of the XTEST keyboard's keys, with any modifiers (the
// player's own keyboard keeps working), cannot be seen before it turns
// active: the launcher's own check finds the device free until a key it
// presses is taken, and that key's release ends the grab again. Each key's
// arrival at the game's window is confirmed before the next goes, so the key
// that turned the grab active is the last one sent: the typing stops there,
// incomplete, with no key left down. A grab of every key takes the first,
// the Control of the Ctrl+A that selects the account field; one of every key
// but the modifiers lets the Control through and takes the A.
TEST_F(GameInputX11, APassiveGrabOfTheXtestKeyboardGetsAtMostOneKey) {
  auto game = launch({"--size", "800x600"});
  ASSERT_TRUE(game);
  struct Row {
    const char* name;
    Bystander::Grab grab;
    std::vector<std::uint8_t> taken;  // the presses the other program gets
  } rows[] = {
      {"every key", Bystander::Grab::passive_every_key, {player.keycode_of("Control_L")}},
      {"every key but the modifiers", Bystander::Grab::passive_non_modifiers, {player.keycode_of("a")}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    bring_to_front(*game, game->pid);
    auto inputs = input->build_credential_inputs(u"ACCOUNT", u"secret");
    ASSERT_TRUE(inputs);
    Bystander thief;
    ASSERT_TRUE(thief.grab_synthetic_keyboard(row.grab));
    EXPECT_LT(input->send_inputs(game->window, game->pid, *inputs), inputs->size()) << "the typing counted as complete";
    EXPECT_TRUE(input->no_keys_down());
    thief.stop_and_count_received();
    const auto taken = thief.grabbed_presses();
    EXPECT_EQ(taken, row.taken) << "the other program got " << taken.size() << " key presses";
  }
  // The game got nothing but the Control that the second grab let through.
  std::vector<int> game_keys;
  for (auto& key : keys_before_marker(*game)) game_keys.push_back(key["keycode"].get<int>());
  EXPECT_EQ(game_keys, std::vector<int>{player.keycode_of("Control_L")});
  EXPECT_TRUE(events(game->log, "submit").empty());
}

// What another program can do between two keys of the typing, or after its
// last key before the game has read it. Every row keeps one promise: either
// the typing counts as complete and the game got the whole login exactly as
// typed (its window the launcher's presses, each once, in the state it was
// typed for, and nothing else) and submitted it once, or the typing ends
// incomplete with at most one key gone elsewhere (to the other program, or
// to the game not as typed: in another state, pressed again by its repeat,
// or another program's key) and none held down. The game reads each key with
// the keymap it holds when it takes the key from its queue, so a keymap
// change before it has read the last ends the typing incomplete. The other
// program acts on a connection of its own inside the typing, whatever the
// machine's load: right after a random press of the typing's Shift, at the
// raw press of its Return, or right after its last key; for the last two
// the game is busy (stopped) until the other program is done, so it reads
// its keys after the change. One row holds the key after that Shift, once
// its press reached the game, until the key repeated into the game's window
// before its release. The game takes its keys on its window, which holds two
// windows it draws into, one inside the other, and answers pings, as a game
// under Wine does.
TEST_F(GameInputX11, BetweenTwoKeysAnotherProgramGetsAtMostOneKeyAndNoWrongLoginCounts) {
  constexpr std::uint8_t kShiftL = 50, kShiftR = 62, kLetterA = 38;
  // The other program's moment inside the typing, for the rows that act
  // while the typing holds Shift: after the chosen press of its Shift.
  int shift_presses_left = 0;
  std::function<void()> at_shift;
  // For the row whose key repeats after its press reached the game: what
  // runs at the next key's press, before its release.
  std::function<void(std::uint32_t)> at_press;
  // For the rows that act right after the typing's last key.
  std::function<void()> at_last_key;
  auto factory = make_game_input_factory(
      environment_snapshot(),
      {.key_held =
           [&](std::uint32_t code) {
             if (code == kShiftL && shift_presses_left > 0 && --shift_presses_left == 0) at_shift();
           },
       .last_key_sent =
           [&] {
             if (at_last_key) at_last_key();
           },
       .key_pressed = [&](std::uint32_t code) {
         if (at_press) std::exchange(at_press, nullptr)(code);
       }});
  auto opened = factory->open();
  ASSERT_TRUE(opened) << opened.error();
  input = std::move(*opened);
  ASSERT_EQ(run({"setxkbmap", "-layout", "us,ru", "-option", ""}), 0);
  auto game = launch({"--size", "800x600", "--inner-window", "2", "--answer-ping", "1"});
  ASSERT_TRUE(game);
  ASSERT_NE(game->grandchild, 0u);
  auto [ox, oy] = player.origin(game->window);
  const auto window = static_cast<xcb_window_t>(game->window);
  const auto inner = static_cast<xcb_window_t>(game->inner);
  const auto grandchild = static_cast<xcb_window_t>(game->grandchild);
  auto select_keys = [](xcb_connection_t* c, xcb_window_t at) {
    const std::uint32_t mask = XCB_EVENT_MASK_KEY_PRESS;
    xcb_change_window_attributes(c, at, XCB_CW_EVENT_MASK, &mask);
  };
  auto focus = [](xcb_connection_t* c, xcb_window_t at) {
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, at, XCB_CURRENT_TIME);
  };
  auto key = [](xcb_connection_t* c, std::uint8_t type, std::uint8_t code) {
    xcb_test_fake_input(c, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  };
  // Where the pointer rests during the typing: over the game's innermost
  // window, away from the window the other program makes inside the game's
  // and from the one it makes beside it (checked at each burst).
  const int px = ox + 500, py = oy + 400;
  const KeyboardControls controls = player.controls();
  auto with_controls = [&](std::function<void(KeyboardControls&)> change) -> Bystander::Action {
    return [controls, change](xcb_connection_t* c, xcb_window_t) {
      KeyboardControls changed = controls;
      change(changed);
      write_controls(c, changed);
    };
  };
  auto keymap_back = [] { ASSERT_EQ(run({"setxkbmap", "-layout", "us,ru", "-option", ""}), 0); };
  auto load = [](std::vector<std::string> command) -> Bystander::Action {
    return [command](xcb_connection_t*, xcb_window_t) { EXPECT_EQ(run(command), 0); };
  };
  // The capitals of the login on keys of one level: Shift gives none.
  // Compiled beforehand: the upload alone is quick enough to come in time.
  const fs::path one_level = dir / "one-level.xkm";
  const fs::path one_level_source = dir.write("one-level.xkb", R"xkb(xkb_keymap {
  xkb_keycodes { include "evdev+aliases(qwerty)" };
  xkb_types { include "complete" };
  xkb_compat { include "complete" };
  xkb_symbols { include "pc+us+ru:2+inet(evdev)"
    key <AC01> { type[Group1] = "ONE_LEVEL", symbols[Group1] = [ a ] };
    key <AB02> { type[Group1] = "ONE_LEVEL", symbols[Group1] = [ x ] };
    key <AD06> { type[Group1] = "ONE_LEVEL", symbols[Group1] = [ y ] };
    key <AB01> { type[Group1] = "ONE_LEVEL", symbols[Group1] = [ z ] };
    key <AD01> { type[Group1] = "ONE_LEVEL", symbols[Group1] = [ q ] };
    key <AD04> { type[Group1] = "ONE_LEVEL", symbols[Group1] = [ r ] };
    key <AC02> { type[Group1] = "ONE_LEVEL", symbols[Group1] = [ s ] };
  };
};
)xkb");
  ASSERT_EQ(run({"xkbcomp", "-w", "0", "-xkm", one_level_source.string(), one_level.string()}), 0);
  const auto own_keyboard = player.own_keyboard();
  ASSERT_TRUE(own_keyboard) << "no keyboard named " << kOwnKeyboard;
  auto tap_own_keyboard = [&](xcb_connection_t* c, xcb_window_t) { tap_on_device(c, *own_keyboard, kShiftR); };
  auto another_layout_on_own_keyboard = [&] {
    ASSERT_EQ(run({"setxkbmap", "-device", std::to_string(*own_keyboard), "-layout", "ru,us", "-option", ""}), 0);
  };

  // Every action comes inside the typing, whatever the machine's load: right
  // after a random press of the typing's Shift (the typing waits for it
  // there), at the raw press of its Return, or right after its last key.
  enum class When { at_a_shift_press, at_the_returns_raw_press, right_after_the_last_key };
  struct Row {
    const char* name;
    Bystander::Action act;
    When when = When::at_a_shift_press;
    bool inside_game = false;               // its own window lies inside the game's, else beside it
    xcb_window_t listened = XCB_NONE;       // a window of the game's where it selects key presses
    std::function<void()> before, after;    // the player's own, around the burst
    bool keymap = false;                    // it changes the keymap: the typing must end incomplete
    // The key after the Shift it acts at is held, once its press reached the
    // game, until the game got a second press of it (its repeat).
    bool repeat_before_release = false;
  } rows[] = {
      {.name = "focus on the game's inner child, keys selected there",
       .act = [&](xcb_connection_t* c, xcb_window_t) { select_keys(c, inner), focus(c, inner); },
       .listened = inner},
      {.name = "focus on the game's grand-child, keys selected there",
       .act = [&](xcb_connection_t* c, xcb_window_t) { select_keys(c, grandchild), focus(c, grandchild); },
       .listened = grandchild},
      {.name = "focus on the game's inner child", .act = [&](xcb_connection_t* c, xcb_window_t) { focus(c, inner); }},
      {.name = "focus on its own window", .act = [&](xcb_connection_t* c, xcb_window_t own) { focus(c, own); }},
      {.name = "focus on its own window inside the game's",
       .act = [&](xcb_connection_t* c, xcb_window_t own) { focus(c, own); },
       .inside_game = true},
      {.name = "focus on the pointer's root (PointerRoot)",
       .act = [&](xcb_connection_t* c, xcb_window_t) { focus(c, XCB_INPUT_FOCUS_POINTER_ROOT); }},
      {.name = "focus on no window (None)",
       .act = [&](xcb_connection_t* c, xcb_window_t) { focus(c, XCB_NONE); }},
      {.name = "its own window named the active one (_NET_ACTIVE_WINDOW)",
       .act =
           [](xcb_connection_t* c, xcb_window_t own) {
             auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 18, "_NET_ACTIVE_WINDOW"), nullptr);
             if (!atom) return;
             xcb_change_property(c, XCB_PROP_MODE_REPLACE, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root,
                                 atom->atom, XCB_ATOM_WINDOW, 32, 1, &own);
             std::free(atom);
           },
       .after = [&] { player.set_active_window_property(game->window); }},
      {.name = "keys selected on the game's inner child, under the pointer",
       .act = [&](xcb_connection_t* c, xcb_window_t) { select_keys(c, inner); },
       .listened = inner},
      {.name = "its own window reparented into the game's, under the pointer",
       .act =
           [&](xcb_connection_t* c, xcb_window_t own) {
             xcb_reparent_window(c, own, window, static_cast<std::int16_t>(px - ox - 100),
                                 static_cast<std::int16_t>(py - oy - 100));
           }},
      {.name = "keys selected through XInput 2 on the game's window",
       .act =
           [&](xcb_connection_t* c, xcb_window_t) {
             struct {
               xcb_input_event_mask_t head;
               std::uint32_t bits;
             } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_KEY_PRESS};
             xcb_input_xi_select_events(c, window, 1, &mask.head);
           }},
      {.name = "a window of its own mapped over the game, under the pointer",
       .act =
           [&](xcb_connection_t* c, xcb_window_t own) {
             xcb_unmap_window(c, own);
             const std::uint32_t place[] = {static_cast<std::uint32_t>(px - 100),
                                            static_cast<std::uint32_t>(py - 100), XCB_STACK_MODE_ABOVE};
             xcb_configure_window(c, own, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_STACK_MODE,
                                  place);
             xcb_map_window(c, own);
           }},
      {.name = "the keyboard grabbed",
       .act =
           [](xcb_connection_t* c, xcb_window_t own) {
             auto grab = xcb_grab_keyboard(c, 0, own, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
             xcb_discard_reply(c, grab.sequence);
           }},
      {.name = "Caps Lock locked",
       .act =
           [](xcb_connection_t* c, xcb_window_t) {
             xcb_xkb_latch_lock_state(c, XCB_XKB_ID_USE_CORE_KBD, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_LOCK, 0, 0, 0, 0, 0);
           }},
      {.name = "another layout group locked",
       .act =
           [](xcb_connection_t* c, xcb_window_t) {
             xcb_xkb_latch_lock_state(c, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, 1, 0, 0, 0);
           }},
      {.name = "Shift latched",
       .act = [](xcb_connection_t* c, xcb_window_t) { latch_modifiers(c, XCB_MOD_MASK_SHIFT); }},
      {.name = "Shift pressed and held",
       .act = [&](xcb_connection_t* c, xcb_window_t) { key(c, XCB_KEY_PRESS, kShiftR); },
       .after = [&] { player.key(kShiftR, false); }},
      {.name = "the Shift the typing holds released",
       .act = [&](xcb_connection_t* c, xcb_window_t) { key(c, XCB_KEY_RELEASE, kShiftL); }},
      {.name = "StickyKeys on",
       .act = with_controls([](KeyboardControls& k) { k.enabled |= XCB_XKB_BOOL_CTRL_STICKY_KEYS; }),
       .after = [&] { player.set_controls(controls); }},
      {.name = "SlowKeys on, 300 ms",
       .act = with_controls([](KeyboardControls& k) {
         k.enabled |= XCB_XKB_BOOL_CTRL_SLOW_KEYS;
         k.slow_keys_delay = 300;
       }),
       .after = [&] { player.set_controls(controls); }},
      {.name = "BounceKeys on, 300 ms",
       .act = with_controls([](KeyboardControls& k) {
         k.enabled |= XCB_XKB_BOOL_CTRL_BOUNCE_KEYS;
         k.debounce_delay = 300;
       }),
       .after = [&] { player.set_controls(controls); }},
      {.name = "MouseKeys on",
       .act = with_controls([](KeyboardControls& k) { k.enabled |= XCB_XKB_BOOL_CTRL_MOUSE_KEYS; }),
       .after = [&] { player.set_controls(controls); }},
      {.name = "the repeat delay set to 1 ms",
       .act = with_controls([](KeyboardControls& k) {
         k.enabled |= XCB_XKB_BOOL_CTRL_REPEAT_KEYS;
         k.repeat_delay = 1;
       }),
       .after = [&] { player.set_controls(controls); }},
      {.name = "the repeat delay set to 100 ms, the next key repeated before its release",
       .act = with_controls([](KeyboardControls& k) {
         k.enabled |= XCB_XKB_BOOL_CTRL_REPEAT_KEYS;
         k.repeat_delay = 100;
         k.repeat_interval = 100;
       }),
       .after = [&] { player.set_controls(controls); },
       .repeat_before_release = true},
      {.name = "the letters' keysyms changed (ChangeKeyboardMapping, as xmodmap does)",
       .act = [](xcb_connection_t* c, xcb_window_t) { EXPECT_TRUE(test::rotate_letters(c)); },
       .after = keymap_back,
       .keymap = true},
      {.name = "a keymap uploaded whose capitals need no Shift (xkbcomp: key types)",
       .act = load({"xkbcomp", "-w", "0", one_level.string(), std::getenv("DISPLAY")}),
       .after = keymap_back,
       .keymap = true},
      {.name = "another layout loaded (setxkbmap ru,us)",
       .act = load({"setxkbmap", "-layout", "ru,us", "-option", ""}),
       .after = keymap_back,
       .keymap = true},
      {.name = "another layout loaded (setxkbmap de,ru)",
       .act = load({"setxkbmap", "-layout", "de,ru", "-option", ""}),
       .after = keymap_back,
       .keymap = true},
      {.name = "a key of the player's own keyboard, of the same layout", .act = tap_own_keyboard},
      {.name = "a key of the player's own keyboard, of another layout",
       .act = tap_own_keyboard,
       .before = another_layout_on_own_keyboard,
       .after = keymap_back,
       .keymap = true},
      {.name = "a key of the player's own keyboard, of another layout, then one of the synthetic keyboard",
       .act =
           [&](xcb_connection_t* c, xcb_window_t own) {
             tap_own_keyboard(c, own);
             key(c, XCB_KEY_PRESS, kShiftR);
             key(c, XCB_KEY_RELEASE, kShiftR);
           },
       .before = another_layout_on_own_keyboard,
       .after = keymap_back,
       .keymap = true},
      // What the player's own keyboard does too, between two keys.
      {.name = "a letter tapped through XTEST",
       .act =
           [&](xcb_connection_t* c, xcb_window_t) {
             key(c, XCB_KEY_PRESS, kLetterA);
             key(c, XCB_KEY_RELEASE, kLetterA);
           }},
      {.name = "a key press sent to the game's window (XSendEvent)",
       .act = [&](xcb_connection_t* c, xcb_window_t) { send_key_press(c, window, kLetterA); }},
      {.name = "the letters' keysyms changed at the Return's raw press",
       .act = [](xcb_connection_t* c, xcb_window_t) { EXPECT_TRUE(test::rotate_letters(c)); },
       .when = When::at_the_returns_raw_press,
       .after = keymap_back,
       .keymap = true},
      {.name = "a layout loaded right after the last key (setxkbmap de,ru)",
       .act = load({"setxkbmap", "-layout", "de,ru", "-option", ""}),
       .when = When::right_after_the_last_key,
       .after = keymap_back,
       .keymap = true},
  };
  const std::u16string account = u"Account7", password = mixed_password(150);
  const std::vector<TypedKey> typed = player.typed(account, password);
  const std::set<std::uint8_t> modifier_keys = player.modifier_keys();
  const std::uint8_t marker = player.keycode_of("F12");
  std::mt19937 random(std::random_device{}());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    constexpr int kBursts = 4;
    int complete = 0, repeated_before_release = 0;
    for (int burst = 0; burst < kBursts; ++burst) {
      SCOPED_TRACE("burst " + std::to_string(burst));
      if (row.before) row.before();
      bring_to_front(*game, game->pid);
      ASSERT_TRUE(input->click_at(px, py).sent);  // the caret in the account field
      const std::size_t keys_before = events(game->log, "key").size();
      const std::size_t submits_before = events(game->log, "submit").size();
      auto inputs = input->build_credential_inputs(account, password);
      ASSERT_TRUE(inputs);
      auto other = std::make_unique<Bystander>(row.inside_game ? std::optional<xcb_window_t>(window) : std::nullopt);
      if (row.listened != XCB_NONE) other->count_presses_on(row.listened);
      ASSERT_EQ(input->root_window_at(px, py), game->window) << "the pointer does not rest over the game";
      // For the rows that act at the burst's end, the game is busy (stopped)
      // from before the first key until the other program is done: it reads
      // its keys only after the change.
      const bool at_the_end = row.when != When::at_a_shift_press;
      auto resume_game = [&] { kill(game->process, SIGCONT); };
      if (at_the_end) {
        ASSERT_EQ(kill(game->process, SIGSTOP), 0);
      }
      std::thread after_the_last_key;
      switch (row.when) {
        case When::at_a_shift_press:
          shift_presses_left = std::uniform_int_distribution<int>(1, 15)(random);
          at_shift = [&] { other->act_now(row.act); };
          break;
        case When::at_the_returns_raw_press:
          ASSERT_TRUE(other->arm(1, kReturn, [&](xcb_connection_t* c, xcb_window_t own) {
            row.act(c, own);
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            resume_game();
          }));
          break;
        case When::right_after_the_last_key:
          at_last_key = [&] {
            after_the_last_key = std::thread([&] {
              other->act_now(row.act);
              resume_game();
            });
          };
          break;
      }
      std::optional<PressCopies> copies;
      if (row.repeat_before_release) {
        copies.emplace(window);
        at_shift = [&] {
          other->act_now(row.act);
          copies->forget();
          // The first key after: a press that arrived with its repeat
          // already there ends the typing at its own check instead.
          at_press = [&](std::uint32_t code) {
            EXPECT_TRUE(copies->wait_presses(static_cast<std::uint8_t>(code), 2, kPatience))
                << "the key never repeated";
            ++repeated_before_release;
          };
        };
      }
      const std::size_t sent = input->send_inputs(game->window, game->pid, *inputs);
      shift_presses_left = 0;
      at_press = nullptr;
      at_last_key = nullptr;
      if (after_the_last_key.joinable()) after_the_last_key.join();
      if (row.when == When::at_the_returns_raw_press) {
        EXPECT_TRUE(other->wait_fired());
      }
      resume_game();
      ASSERT_TRUE(other->fired()) << "the other program never acted inside the typing";
      copies.reset();
      if (row.after) row.after();
      EXPECT_TRUE(input->no_keys_down()) << "a key of the typing is still down";
      const int to_other = other->stop_and_count_received();
      // The other program gone (its selections and grabs with it), the locks
      // as they were, the game's window in front: a key the player presses
      // now reaches the game after everything the burst gave it.
      const xcb_window_t own = other->own_window();
      other.reset();
      ASSERT_TRUE(eventually([&] { return !player.exists(own); }));
      player.set_locks(0, 0);
      bring_to_front(*game, game->pid);
      player.key(marker, true);
      player.key(marker, false);
      std::vector<Json> keys;
      ASSERT_TRUE(eventually([&] {
        keys = events(game->log, "key");
        return std::any_of(keys.begin() + static_cast<std::ptrdiff_t>(keys_before), keys.end(),
                           [&](const Json& k) { return k["keycode"] == marker; });
      })) << "the player's key never reached the game";
      std::vector<Json> burst_keys;
      std::copy_if(keys.begin() + static_cast<std::ptrdiff_t>(keys_before), keys.end(), std::back_inserter(burst_keys),
                   [&](const Json& k) { return k["keycode"] != marker; });
      const int not_as_typed = keys_not_as_typed(burst_keys, typed, modifier_keys);
      const auto submits = events(game->log, "submit");
      if (row.keymap) {
        EXPECT_LT(sent, inputs->size()) << "a keymap change before the game read its keys counted as none";
      }
      if (sent == inputs->size()) {
        ++complete;
        ASSERT_EQ(submits.size(), submits_before + 1) << "complete, but the game's form was not submitted once";
        EXPECT_EQ(submits.back()["account"], utf8(account)) << "complete, but the game got another login";
        EXPECT_EQ(submits.back()["password"], utf8(password)) << "complete, but the game got another password";
        EXPECT_EQ(to_other, 0) << "complete, but the other program got keys";
        EXPECT_EQ(not_as_typed, 0) << "complete, but the game got keys not as typed";
      } else {
        EXPECT_LE(to_other + not_as_typed, 1)
            << "the other program got " << to_other << " key presses and the game " << not_as_typed
            << " keys not as typed";
      }
    }
    RecordProperty(std::string(row.name) + ": complete", complete);
    if (row.repeat_before_release)
      RecordProperty(std::string(row.name) + ": repeated after the press's check", repeated_before_release);
  }
  ASSERT_EQ(run({"setxkbmap", "-layout", "us", "-option", ""}), 0);
}

// The core keyboard takes over the keymap of whichever keyboard device a key
// comes from, and the server tells every client so, as of a new keyboard,
// even when the two keymaps are the same. The player's last key on their own
// keyboard makes the typing's first key such a switch, back to the synthetic
// keyboard's keymap: with the same layout on both it changes no character,
// and the typing is complete.
TEST_F(GameInputX11, ThePlayersOwnKeyboardUsedLastIsNoKeymapChange) {
  constexpr std::uint8_t kShiftR = 62;
  auto game = launch({"--size", "800x600"});
  ASSERT_TRUE(game);
  auto [ox, oy] = player.origin(game->window);
  std::size_t typed = 0;
  for (const char* layout : {"us", "ru,us", "de"}) {
    SCOPED_TRACE(layout);
    ASSERT_EQ(run({"setxkbmap", "-layout", layout, "-option", ""}), 0);
    bring_to_front(*game, game->pid);
    ASSERT_TRUE(input->click_at(ox + 10, oy + 10).sent);
    player.tap_on_own_keyboard(kShiftR);
    auto inputs = input->build_credential_inputs(u"Gamer_42", u"p@ss#W0rd");
    ASSERT_TRUE(inputs) << inputs.error();
    EXPECT_EQ(input->send_inputs(game->window, game->pid, *inputs), inputs->size())
        << "the switch back to the synthetic keyboard counted as a keymap change";
    ++typed;
    ASSERT_TRUE(eventually([&] { return events(game->log, "submit").size() == typed; }));
    EXPECT_EQ(events(game->log, "submit").back()["account"], "Gamer_42");
    EXPECT_EQ(events(game->log, "submit").back()["password"], "p@ss#W0rd");
  }
}

// The keys are chosen with the keymap as it is when the list is built, and
// the game reads the keys still waiting in its queue with the keymap it
// holds when it reads them: a keymap change after the keys were chosen and
// before the first goes sends nothing; one after the last key went out,
// but before the burst's last round trip, leaves that key not counted.
// Either way the typing is incomplete and no key stays down.
TEST_F(GameInputX11, AKeymapChangeBeforeTheFirstKeyOrAfterTheLastEndsTheTypingIncomplete) {
  std::function<void()> after_last;
  auto factory = make_game_input_factory(environment_snapshot(), {.last_key_sent = [&] {
                                           if (after_last) after_last();
                                         }});
  auto opened = factory->open();
  ASSERT_TRUE(opened) << opened.error();
  input = std::move(*opened);
  auto game = launch({"--size", "800x600"});
  ASSERT_TRUE(game);
  auto [ox, oy] = player.origin(game->window);
  struct Change {
    const char* name;
    std::function<void()> make;
  } changes[] = {
      {"the letters' keysyms changed (ChangeKeyboardMapping)", [&] { player.rotate_letters(); }},
      {"another layout loaded (setxkbmap ru,us)",
       [] { ASSERT_EQ(run({"setxkbmap", "-layout", "ru,us", "-option", ""}), 0); }},
  };
  for (const Change& change : changes) {
    for (const bool before_the_first : {true, false}) {
      SCOPED_TRACE(std::string(change.name) + (before_the_first ? ", before the first key" : ", after the last key"));
      ASSERT_EQ(run({"setxkbmap", "-layout", "us,ru", "-option", ""}), 0);
      bring_to_front(*game, game->pid);
      ASSERT_TRUE(input->click_at(ox + 10, oy + 10).sent);
      const std::size_t keys_before = events(game->log, "key").size();
      auto inputs = input->build_credential_inputs(u"Account7", u"abcXYZ0189");
      ASSERT_TRUE(inputs);
      if (before_the_first) change.make();
      after_last = before_the_first ? std::function<void()>() : change.make;
      const std::size_t sent = input->send_inputs(game->window, game->pid, *inputs);
      after_last = nullptr;
      EXPECT_TRUE(input->no_keys_down());
      if (before_the_first) {
        EXPECT_EQ(sent, 0u) << "the typing began, though the keymap changed after its keys were chosen";
        EXPECT_EQ(events(game->log, "key").size(), keys_before);
      } else {
        EXPECT_LT(sent, inputs->size()) << "a keymap change by the burst's end counted as none";
        EXPECT_GT(sent, 0u);
      }
    }
  }
  ASSERT_EQ(run({"setxkbmap", "-layout", "us", "-option", ""}), 0);
}

// The burst lasts until the game has read its last key: a game that answers
// pings has once its answer to a ping sent after that key comes; one that
// answers none is given a short settle time. Another program's key pressed
// into the game's window right after the last key, before that, ends the
// typing incomplete, the game answering pings or not.
TEST_F(GameInputX11, AKeyPressedAfterTheLastKeyBeforeTheGameReadItEndsTheTypingIncomplete) {
  constexpr std::uint8_t kLetterA = 38;
  bool tap_after_last = false;
  auto factory = make_game_input_factory(environment_snapshot(), {.last_key_sent = [&] {
                                           if (!tap_after_last) return;
                                           player.key(kLetterA, true);
                                           player.key(kLetterA, false);
                                         }});
  auto opened = factory->open();
  ASSERT_TRUE(opened) << opened.error();
  input = std::move(*opened);
  for (const char* answers_ping : {"1", "0"}) {
    SCOPED_TRACE(std::string("the game answers pings: ") + answers_ping);
    fs::remove(dir / "game.log");  // the previous game's, gone with it
    auto game = launch({"--size", "800x600", "--answer-ping", answers_ping});
    ASSERT_TRUE(game);
    auto [ox, oy] = player.origin(game->window);
    for (const bool tap : {false, true}) {
      SCOPED_TRACE(tap ? "a letter tapped after the last key" : "nothing else");
      bring_to_front(*game, game->pid);
      ASSERT_TRUE(input->click_at(ox + 10, oy + 10).sent);
      auto inputs = input->build_credential_inputs(u"Account7", u"abcXYZ0189");
      ASSERT_TRUE(inputs);
      tap_after_last = tap;
      const std::size_t sent = input->send_inputs(game->window, game->pid, *inputs);
      tap_after_last = false;
      EXPECT_TRUE(input->no_keys_down());
      if (tap) {
        EXPECT_LT(sent, inputs->size()) << "a key the game got after the last counted as none";
      } else {
        EXPECT_EQ(sent, inputs->size());
      }
    }
    ASSERT_TRUE(eventually([&] { return events(game->log, "submit").size() == 2; }));
    for (auto& submit : events(game->log, "submit")) EXPECT_EQ(submit["password"], "abcXYZ0189");
  }
}

TEST_F(GameInputX11, EscWithAnyModifierStopsTheTypingBeforeTheNextKey) {
  constexpr std::uint8_t kEsc = 9, kShiftL = 50, kShiftR = 62, kControlR = 105;
  // The player's Esc, alone or with a modifier of their own held around it,
  // pressed and released while the launcher holds Shift: from inside the
  // typing, right after the chosen press of the launcher's Shift (0: never),
  // before its next key, whatever the machine's load. Another client's Esc
  // would meet that moment only when the scheduler happens to run it then.
  int esc_at_shift = 0;
  std::optional<std::uint8_t> modifier;
  auto factory = make_game_input_factory(environment_snapshot(), {.key_held = [&](std::uint32_t code) {
                                           if (code != kShiftL || esc_at_shift == 0 || --esc_at_shift != 0) return;
                                           if (modifier) player.key(*modifier, true);
                                           player.key(kEsc, true);
                                           player.key(kEsc, false);
                                           if (modifier) player.key(*modifier, false);
                                         }});
  auto opened = factory->open();
  ASSERT_TRUE(opened) << opened.error();
  input = std::move(*opened);
  auto game = launch({"--size", "800x600"});
  ASSERT_TRUE(game);
  ASSERT_TRUE(input->grab_cancel_key());
  Bystander player_keys;
  struct Case {
    const char* name;
    std::optional<std::uint8_t> modifier;  // the player's, held around Esc
  } cases[] = {
      {"Esc", std::nullopt},
      {"Shift+Esc", kShiftR},
      {"Ctrl+Esc", kControlR},
  };
  std::mt19937 random(std::random_device{}());
  // Capitals and symbols: the launcher holds Shift for most keys.
  std::u16string password;
  while (password.size() < 300) password += u"PASSWORD!ABC$%XYZ";
  for (const Case& c : cases) {
    modifier = c.modifier;
    for (int trial = 0; trial < 6; ++trial) {
      SCOPED_TRACE(std::string(c.name) + ", trial " + std::to_string(trial));
      bring_to_front(*game, game->pid);
      auto inputs = input->build_credential_inputs(u"ACCOUNT", password);
      ASSERT_TRUE(inputs);
      // The typing presses Esc itself; the player's client only watches for it.
      esc_at_shift = std::uniform_int_distribution<int>(1, 40)(random);
      ASSERT_TRUE(player_keys.arm(1, kEsc, [](xcb_connection_t*, xcb_window_t) {}));
      const std::size_t sent = input->send_inputs(game->window, game->pid, *inputs);
      esc_at_shift = 0;
      ASSERT_TRUE(player_keys.wait_fired());
      EXPECT_LT(sent, inputs->size());
      EXPECT_TRUE(input->cancel_requested());
      EXPECT_FALSE(input->cancel_requested());  // one press, one answer
      EXPECT_TRUE(input->no_keys_down()) << "a key the typing held is still down";
      // In the server's order: once Esc is down, no key press but the player's own.
      ASSERT_TRUE(eventually([&] {
        auto keys = player_keys.keys();
        return std::count_if(keys.begin(), keys.end(), [](auto& k) { return !k.press && k.keycode == kEsc; }) > 0;
      }));
      auto keys = player_keys.keys();
      auto esc = std::find_if(keys.begin(), keys.end(), [](auto& k) { return k.press && k.keycode == kEsc; });
      ASSERT_NE(esc, keys.end());
      bool shift_down = false;
      for (auto k = keys.begin(); k != esc; ++k)
        if (k->keycode == kShiftL) shift_down = k->press;
      EXPECT_TRUE(shift_down) << "the Esc did not come while the launcher held Shift";
      EXPECT_TRUE(std::none_of(keys.begin(), esc, [](auto& k) { return k.press && k.keycode == kReturn; }))
          << "the Esc came after the typing's last key";
      const auto launcher_keys_after_esc = std::count_if(esc, keys.end(), [](auto& k) {
        return k.press && k.keycode != kEsc && k.keycode != kShiftR && k.keycode != kControlR;
      });
      EXPECT_EQ(launcher_keys_after_esc, 0) << "keys pressed after Esc";
    }
  }
}


// Each layout types the passwords through its own levels: AltGr (the third
// level) gives @, #, [ and | in the German, French and Czech layouts.
TEST_F(GameInputX11, EveryLayoutTypesItsPasswordsExactly) {
  struct Row {
    const char* layout;
    std::u16string account, password;
  } rows[] = {
      {"us", u"Gamer_42", u"p@ss#W0rd[1]|x~{}\\<>"},
      {"ru,us", u"Gamer_42", u"p@ss#W0rd[1]|x~{}\\<>"},
      {"de", u"Gamer_42", u"p@ss#W0rd[1]|x~{}\\<>"},
      {"fr", u"Gamer_42", u"p@ss#W0rd[1]|x~{}\\<>^`"},
      {"cz", u"Gamer_42", u"p@ss#W0rd[1]|x~{}\\<>"},
  };
  auto game = launch({"--size", "800x600"});
  ASSERT_TRUE(game);
  auto [ox, oy] = player.origin(game->window);
  std::size_t typed = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.layout);
    ASSERT_EQ(run({"setxkbmap", "-layout", row.layout, "-option", ""}), 0);
    bring_to_front(*game, game->pid);
    ASSERT_TRUE(input->click_at(ox + 10, oy + 10).sent);
    auto inputs = input->build_credential_inputs(row.account, row.password);
    ASSERT_TRUE(inputs) << inputs.error();
    ASSERT_EQ(input->send_inputs(game->window, game->pid, *inputs), inputs->size());
    ++typed;
    ASSERT_TRUE(eventually([&] { return events(game->log, "submit").size() == typed; }));
    auto submit = events(game->log, "submit").back();
    EXPECT_EQ(submit["account"], utf8(row.account));
    EXPECT_EQ(submit["password"], utf8(row.password));
    EXPECT_TRUE(input->no_keys_down());
  }
}

// A character only a dead key makes (^ and ` in the German layout) is
// refused before anything is sent.
TEST_F(GameInputX11, ADeadKeyCharacterIsRefusedWithNothingSent) {
  ASSERT_EQ(run({"setxkbmap", "-layout", "de", "-option", ""}), 0);
  auto game = launch({"--size", "800x600"});
  ASSERT_TRUE(game);
  bring_to_front(*game, game->pid);
  for (const char16_t* password : {u"pass^word", u"pass`word"}) {
    auto inputs = input->build_credential_inputs(u"ACCOUNT", password);
    EXPECT_FALSE(inputs) << utf8(password);
  }
  EXPECT_TRUE(input->build_credential_inputs(u"ACCOUNT", u"pass@word"));
  EXPECT_TRUE(keys_before_marker(*game).empty()) << "keys reached the game";
}

// A layout without an Esc key: the run cannot offer its cancel, and says so
// rather than that there were no X11 session.
TEST_F(GameInputX11, ALayoutWithoutEscSaysTheCancelKeyCannotBeTaken) {
  const fs::path keymap = dir.write("no-esc.xkb", R"xkb(xkb_keymap {
  xkb_keycodes { include "evdev+aliases(qwerty)" };
  xkb_types { include "complete" };
  xkb_compat { include "complete" };
  xkb_symbols { include "pc+us+inet(evdev)" replace key <ESC> { [ F13 ] }; };
};
)xkb");
  ASSERT_EQ(run({"xkbcomp", "-w", "0", keymap.string(), std::getenv("DISPLAY")}), 0);

  auto factory = make_game_input_factory(environment_snapshot());
  test::FakeClock clock;
  Context ctx;
  ctx.folders.local_data_dir = dir.path();
  ctx.clock = &clock;
  ctx.game_input = factory.get();
  std::vector<std::pair<std::string, std::string>> reports;
  EmitEvent emit = [&](const std::string&, Json payload) {
    reports.emplace_back(payload["phase"].get<std::string>(), payload["text"].get<std::string>());
  };
  ASSERT_TRUE(set_login_session("player1", WipedText("secret")));
  const std::uint64_t generation = ++lock_login_session()->generation;
  std::optional<Profile> profile = Profile{};  // an imported one: no text recognition needed
  run_auto_login(ctx, emit, static_cast<std::uint32_t>(getpid()), std::make_shared<std::atomic<bool>>(true),
                 generation, profile, std::nullopt);
  clear_login_session();
  EXPECT_EQ(reports, (std::vector<std::pair<std::string, std::string>>{
                         {"unavailable", "Не удалось включить отмену по Esc. Войди вручную."}}));
}

}  // namespace
}  // namespace orvane::platform
