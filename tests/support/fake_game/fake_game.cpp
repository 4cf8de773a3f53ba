// A stand-in for the game client in the X11 tests: one window of a given
// size showing the login form, then the character list, as pictures (raw
// BGRA files of that size) or a test pattern. It reacts only to real X input
// (keys decoded with the keyboard's current layout, mouse clicks) and writes
// what it received to a log, one JSON object a line:
//   {"event":"ready","window":W,"pid":P[,"inner":I[,"grandchild":G]]}  mapped
//   {"event":"drawn"}                                     the picture is on the window
//   {"event":"key","keycode":K,"keysym":S,"state":M}
//   {"event":"click","x":X,"y":Y,"button":B}
//   {"event":"submit","account":"...","password":"..."}   Return in the login form
//   {"event":"selected"}                                  a click on the name entry
//   {"event":"enter_world"}                               a click on Enter World once selected
//   {"event":"moved"}                                     the pointer moved (--move-after-first-click)
// Options:
//   --log FILE          required; the game ends when the file's folder disappears
//   --size WxH          client area size (default 1024x768)
//   --position X,Y      where to ask the window manager to put it
//   --login FILE        login form picture (default: the test pattern)
//   --characters FILE --characters-selected FILE --name-box X,Y,W,H --enter-box X,Y,W,H
//                       the character list after a submit, before and after the name click
//   --wm-pid PID        the _NET_WM_PID to claim (default: its own)
//   --title TEXT        window title (default "Fake Game")
//   --override-redirect 1  a window the window manager leaves alone (placed exactly)
//   --inner-window N    draws into a window of its own inside its window that
//                       covers it and selects only exposure, as Wine does: keys
//                       and clicks go on up to the outer window; with 2, that
//                       window holds another one like it, drawn into instead
//   --answer-ping 1     lists _NET_WM_PING in WM_PROTOCOLS and answers each ping
//                       once it has handled every event before it, as Wine does
//   --move-after-first-click DX,DY
//                       on the first left click it gets, moves the pointer by
//                       DX,DY through XTEST, as a player's hand would: the
//                       move follows the click at once, whatever the load on
//                       the machine, instead of whenever a test process can
//                       send one
// Login form: a left click puts the caret in the account field; Ctrl+A selects
// the field's text (the next character replaces it); Tab moves to the other
// field; Return submits.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pattern.h"

namespace {

namespace fs = std::filesystem;

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
  bool contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

struct Options {
  fs::path log;
  int width = 1024, height = 768;
  std::optional<std::pair<int, int>> position;
  std::optional<fs::path> login, characters, characters_selected;
  Box name_box, enter_box;
  std::optional<std::uint32_t> wm_pid;
  std::string title = "Fake Game";
  bool override_redirect = false;
  int inner_windows = 0;
  bool answer_ping = false;
  std::optional<std::pair<int, int>> move_after_first_click;
};

[[noreturn]] void die(const std::string& message) {
  std::cerr << "fake game: " << message << "\n";
  std::exit(2);
}

std::vector<int> numbers(const std::string& text, char sep, std::size_t count) {
  std::vector<int> out;
  std::size_t start = 0;
  for (;;) {
    auto end = text.find(sep, start);
    out.push_back(std::stoi(text.substr(start, end - start)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (out.size() != count) die("bad value " + text);
  return out;
}

Box box(const std::string& text) {
  auto n = numbers(text, ',', 4);
  return {n[0], n[1], n[2], n[3]};
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string key = argv[i];
    if (i + 1 >= argc) die("missing value for " + key);
    std::string value = argv[++i];
    if (key == "--log") o.log = value;
    else if (key == "--size") { auto n = numbers(value, 'x', 2); o.width = n[0]; o.height = n[1]; }
    else if (key == "--position") { auto n = numbers(value, ',', 2); o.position = {n[0], n[1]}; }
    else if (key == "--login") o.login = value;
    else if (key == "--characters") o.characters = value;
    else if (key == "--characters-selected") o.characters_selected = value;
    else if (key == "--name-box") o.name_box = box(value);
    else if (key == "--enter-box") o.enter_box = box(value);
    else if (key == "--wm-pid") o.wm_pid = static_cast<std::uint32_t>(std::stoul(value));
    else if (key == "--title") o.title = value;
    else if (key == "--override-redirect") o.override_redirect = value == "1";
    else if (key == "--inner-window") o.inner_windows = std::stoi(value);
    else if (key == "--answer-ping") o.answer_ping = value == "1";
    else if (key == "--move-after-first-click") {
      auto n = numbers(value, ',', 2);
      o.move_after_first_click = std::pair{n[0], n[1]};
    }
    else die("unknown option " + key);
  }
  if (o.log.empty()) die("--log is required");
  if (o.width < 1 || o.height < 1 || o.width > 8192 || o.height > 8192) die("bad size");
  return o;
}

std::vector<std::uint8_t> picture(const std::optional<fs::path>& file, int width, int height) {
  std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
  if (!file) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        auto p = orvane::fake_game::pattern_pixel(x, y);
        std::uint8_t* out = &pixels[(std::size_t(y) * width + x) * 4];
        out[0] = p.blue, out[1] = p.green, out[2] = p.red, out[3] = 0;
      }
    return pixels;
  }
  std::ifstream in(*file, std::ios::binary);
  in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
  if (in.gcount() != static_cast<std::streamsize>(pixels.size())) die("picture of the wrong size: " + file->string());
  return pixels;
}

std::string json_text(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c < 0x20) { char buf[8]; std::snprintf(buf, sizeof buf, "\\u%04x", c); out += buf; }
    else out += static_cast<char>(c);
  }
  return out + "\"";
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) out += static_cast<char>(cp);
  else if (cp < 0x800) out += static_cast<char>(0xC0 | (cp >> 6)), out += static_cast<char>(0x80 | (cp & 63));
  else if (cp < 0x10000)
    out += static_cast<char>(0xE0 | (cp >> 12)), out += static_cast<char>(0x80 | ((cp >> 6) & 63)),
        out += static_cast<char>(0x80 | (cp & 63));
  else
    out += static_cast<char>(0xF0 | (cp >> 18)), out += static_cast<char>(0x80 | ((cp >> 12) & 63)),
        out += static_cast<char>(0x80 | ((cp >> 6) & 63)), out += static_cast<char>(0x80 | (cp & 63));
}

class Game {
 public:
  explicit Game(Options options) : o_(std::move(options)) {
    log_.open(o_.log, std::ios::app);
    if (!log_) die("cannot write the log");
    conn_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn_)) die("no X display");
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    if (!xkb_x11_setup_xkb_extension(conn_, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
      die("no XKB");
    xkb_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    screens_.push_back(picture(o_.login, o_.width, o_.height));
    if (o_.characters) {
      screens_.push_back(picture(o_.characters, o_.width, o_.height));
      screens_.push_back(picture(o_.characters_selected ? o_.characters_selected : o_.characters, o_.width, o_.height));
    }
    create_window();
  }

  int run() {
    const int fd = xcb_get_file_descriptor(conn_);
    for (;;) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
        handle(event);
        std::free(event);
      }
      if (xcb_connection_has_error(conn_)) return 0;
      if (!fs::exists(o_.log.parent_path())) return 0;  // the test's folder is gone
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 200);
    }
  }

 private:
  xcb_atom_t atom(const char* name) {
    auto* r = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, std::strlen(name), name), nullptr);
    xcb_atom_t a = r ? r->atom : XCB_NONE;
    std::free(r);
    return a;
  }

  void create_window() {
    window_ = xcb_generate_id(conn_);
    const std::uint32_t values[] = {screen_->black_pixel, o_.override_redirect ? 1u : 0u,
                                    XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                        XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    const int x = o_.position ? o_.position->first : 0, y = o_.position ? o_.position->second : 0;
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen_->root, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(o_.width),
                      static_cast<std::uint16_t>(o_.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        o_.title.size(), o_.title.data());
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                        o_.title.size(), o_.title.data());
    const char wm_class[] = "fakegame\0FakeGame";
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof wm_class, wm_class);
    const std::uint32_t pid = o_.wm_pid.value_or(static_cast<std::uint32_t>(::getpid()));
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    // WM_HINTS: accepts focus. WM_NORMAL_HINTS: fixed size, position asked for.
    const std::uint32_t hints[9] = {1, 1};
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
    std::uint32_t size_hints[18] = {};
    size_hints[0] = (o_.position ? 1u : 0u) | 16u | 32u;  // USPosition, PMinSize, PMaxSize
    size_hints[1] = static_cast<std::uint32_t>(x), size_hints[2] = static_cast<std::uint32_t>(y);
    size_hints[5] = size_hints[7] = static_cast<std::uint32_t>(o_.width);
    size_hints[6] = size_hints[8] = static_cast<std::uint32_t>(o_.height);
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                        18, size_hints);
    if (o_.answer_ping) {
      wm_protocols_ = atom("WM_PROTOCOLS");
      net_wm_ping_ = atom("_NET_WM_PING");
      xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, wm_protocols_, XCB_ATOM_ATOM, 32, 1, &net_wm_ping_);
    }
    gc_ = xcb_generate_id(conn_);
    xcb_create_gc(conn_, gc_, window_, 0, nullptr);
    if (o_.inner_windows >= 1) inner_ = create_inner(window_);
    if (o_.inner_windows >= 2) grandchild_ = create_inner(inner_);
    xcb_map_window(conn_, window_);
    xcb_flush(conn_);
  }

  // A window covering `parent` that selects only exposure.
  xcb_window_t create_inner(xcb_window_t parent) {
    const xcb_window_t inner = xcb_generate_id(conn_);
    const std::uint32_t values[] = {screen_->black_pixel, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, inner, parent, 0, 0, static_cast<std::uint16_t>(o_.width),
                      static_cast<std::uint16_t>(o_.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    xcb_map_window(conn_, inner);
    return inner;
  }

  void draw() {
    const auto& pixels = screens_[screen_index_];
    const std::size_t row = std::size_t(o_.width) * 4;
    const std::size_t max_bytes = std::size_t(xcb_get_maximum_request_length(conn_)) * 4 - 64;
    const int strip = std::max<int>(1, static_cast<int>(std::min<std::size_t>(max_bytes / row, 256)));
    for (int y = 0; y < o_.height; y += strip) {
      const int h = std::min(strip, o_.height - y);
      xcb_put_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, drawn_window(), gc_,
                    static_cast<std::uint16_t>(o_.width), static_cast<std::uint16_t>(h), 0,
                    static_cast<std::int16_t>(y), 0, screen_->root_depth, static_cast<std::uint32_t>(row * h),
                    pixels.data() + row * y);
    }
    // A round trip: the picture is on the screen before "drawn" is logged.
    auto* r = xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr);
    std::free(r);
  }

  xcb_window_t drawn_window() const { return grandchild_ ? grandchild_ : inner_ ? inner_ : window_; }

  void write(const std::string& line) {
    log_ << line << "\n";
    log_.flush();
  }

  void handle(xcb_generic_event_t* event) {
    switch (event->response_type & 0x7F) {
      case XCB_EXPOSE:
        if (reinterpret_cast<xcb_expose_event_t*>(event)->count == 0) {
          draw();
          write("{\"event\":\"drawn\"}");
        }
        break;
      case XCB_MAP_NOTIFY:
        if (!ready_ && reinterpret_cast<xcb_map_notify_event_t*>(event)->window == window_) {
          ready_ = true;
          write("{\"event\":\"ready\",\"window\":" + std::to_string(window_) + ",\"pid\":" +
                std::to_string(::getpid()) + (inner_ ? ",\"inner\":" + std::to_string(inner_) : "") +
                (grandchild_ ? ",\"grandchild\":" + std::to_string(grandchild_) : "") + "}");
        }
        break;
      case XCB_KEY_PRESS:
        key(*reinterpret_cast<xcb_key_press_event_t*>(event));
        break;
      case XCB_BUTTON_PRESS:
        click(*reinterpret_cast<xcb_button_press_event_t*>(event));
        break;
      case XCB_CLIENT_MESSAGE:
        answer_ping(*reinterpret_cast<xcb_client_message_event_t*>(event));
        break;
      default:
        break;
    }
  }

  void key(const xcb_key_press_event_t& e) {
    // The layout as it is at this key (it may have been switched meanwhile).
    std::int32_t device = xkb_x11_get_core_keyboard_device_id(conn_);
    xkb_keymap* keymap = xkb_x11_keymap_new_from_device(xkb_, conn_, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) die("cannot read the keymap");
    xkb_state* state = xkb_state_new(keymap);
    xkb_state_update_mask(state, e.state & 0xFF, 0, 0, 0, 0, (e.state >> 13) & 3);
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(state, e.detail);
    const std::uint32_t cp = xkb_state_key_get_utf32(state, e.detail);
    xkb_state_unref(state);
    xkb_keymap_unref(keymap);
    write("{\"event\":\"key\",\"keycode\":" + std::to_string(e.detail) + ",\"keysym\":" + std::to_string(sym) +
          ",\"state\":" + std::to_string(e.state) + "}");
    if (screen_index_ != 0) return;
    const bool control = e.state & XCB_MOD_MASK_CONTROL;
    if (control && (sym == XKB_KEY_a || sym == XKB_KEY_A)) {
      selected_[field_] = true;
    } else if (sym == XKB_KEY_Tab) {
      field_ = 1 - field_;
    } else if (sym == XKB_KEY_Return) {
      write("{\"event\":\"submit\",\"account\":" + json_text(fields_[0]) + ",\"password\":" + json_text(fields_[1]) +
            "}");
      if (screens_.size() > 1) show(1);
    } else if (!control && cp >= 0x20 && cp != 0x7F) {
      if (selected_[field_]) fields_[field_].clear();
      selected_[field_] = false;
      append_utf8(fields_[field_], cp);
    }
  }

  // Sends a ping back to the root window, as the window manager's protocol asks.
  void answer_ping(xcb_client_message_event_t message) {
    if (!o_.answer_ping || message.type != wm_protocols_ || message.data.data32[0] != net_wm_ping_) return;
    message.window = screen_->root;
    xcb_send_event(conn_, 0, screen_->root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(conn_);
  }

  void click(const xcb_button_press_event_t& e) {
    write("{\"event\":\"click\",\"x\":" + std::to_string(e.event_x) + ",\"y\":" + std::to_string(e.event_y) +
          ",\"button\":" + std::to_string(e.detail) + "}");
    if (e.detail != 1) return;
    if (o_.move_after_first_click && !moved_after_click_) {
      moved_after_click_ = true;
      // detail 1: a motion relative to where the pointer is.
      xcb_test_fake_input(conn_, XCB_MOTION_NOTIFY, 1, XCB_CURRENT_TIME, XCB_NONE,
                          static_cast<std::int16_t>(o_.move_after_first_click->first),
                          static_cast<std::int16_t>(o_.move_after_first_click->second), 0);
      xcb_flush(conn_);
      write("{\"event\":\"moved\"}");
    }
    if (screen_index_ == 0) {
      field_ = 0;
    } else if (screen_index_ == 1 && o_.name_box.contains(e.event_x, e.event_y)) {
      write("{\"event\":\"selected\"}");
      show(2);
    } else if (screen_index_ == 2 && o_.enter_box.contains(e.event_x, e.event_y)) {
      write("{\"event\":\"enter_world\"}");
    }
  }

  void show(std::size_t index) {
    screen_index_ = index;
    draw();
    write("{\"event\":\"drawn\"}");
  }

  Options o_;
  std::ofstream log_;
  xcb_connection_t* conn_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  xkb_context* xkb_ = nullptr;
  xcb_window_t window_ = 0;
  xcb_window_t inner_ = 0;       // --inner-window
  xcb_window_t grandchild_ = 0;  // --inner-window 2
  xcb_gcontext_t gc_ = 0;
  xcb_atom_t wm_protocols_ = XCB_NONE, net_wm_ping_ = XCB_NONE;
  std::vector<std::vector<std::uint8_t>> screens_;
  std::size_t screen_index_ = 0;
  bool moved_after_click_ = false;
  bool ready_ = false;
  int field_ = 0;
  std::string fields_[2];
  bool selected_[2] = {false, false};
};

}  // namespace

int main(int argc, char** argv) {
  try {
    return Game(parse(argc, argv)).run();
  } catch (const std::exception& e) {
    die(e.what());
  }
}
