// A manual check of the automatic login's typing into a Windows program
// under Wine (docs/linux.md, "Typing into a game under Wine"): starts the
// program as the launcher starts the client (wine on the PATH, the program
// as Wow.exe in its folder), waits until its window is in front, tells which
// window holds the keyboard focus, clicks into the window, types the login
// with the launcher's checked burst and says how much of it was sent. The
// program stays running for a screenshot; the check ends it when it is done.
// With "keymap N", another client changes the keymap (every letter key types
// the next letter) once N key presses of the typing have gone, and puts it
// back after the typing; with "tap N", it presses and releases a letter key
// (XTEST) there instead, as the player's keyboard would.
//
//   wine_typing_check <folder holding Wow.exe> <account> <password> <seconds to keep it running> [keymap|tap N]
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "platform/game_input.h"
#include "platform/process.h"
#include "support/letters_rotated.h"

namespace {

using namespace std::chrono_literals;
using namespace orvane::platform;

std::u16string ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The focus, the active window and the focus window's parent, as the X server tells.
void tell_focus(xcb_connection_t* c) {
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  auto* focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
  auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 18, "_NET_ACTIVE_WINDOW"), nullptr);
  auto* active = atom ? xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1),
                                               nullptr)
                      : nullptr;
  const xcb_window_t active_window =
      active && xcb_get_property_value_length(active) == 4 ? *static_cast<xcb_window_t*>(xcb_get_property_value(active))
                                                           : 0;
  std::cout << "focus window 0x" << std::hex << (focus ? focus->focus : 0) << ", active window 0x" << active_window;
  if (focus) {
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, focus->focus), nullptr);
    if (tree) std::cout << ", focus window's children: " << std::dec << xcb_query_tree_children_length(tree);
    std::free(tree);
  }
  std::cout << std::dec << "\n";
  std::free(focus);
  std::free(atom);
  std::free(active);
}

// Another client that acts after `presses` key presses (XInput 2 raw events:
// whoever gets the keys), on a thread and a connection of its own: changes
// the keymap, or taps a letter key.
class OtherClient {
 public:
  enum class Act { keymap, tap };
  OtherClient(Act act, int presses) : c_(xcb_connect(nullptr, nullptr)), act_(act), left_(presses) {
    const std::uint8_t first = xcb_get_setup(c_)->min_keycode;
    const std::uint8_t count = static_cast<std::uint8_t>(xcb_get_setup(c_)->max_keycode - first + 1);
    saved_ = xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, first, count), nullptr);
    std::free(xcb_input_xi_query_version_reply(c_, xcb_input_xi_query_version(c_, 2, 2), nullptr));
    struct {
      xcb_input_event_mask_t head;
      std::uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS};
    xcb_input_xi_select_events(c_, xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root, 1, &mask.head);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    thread_ = std::thread([this] { watch(); });
  }
  ~OtherClient() {
    done_ = true;
    thread_.join();
    if (saved_) {
      const std::uint8_t first = xcb_get_setup(c_)->min_keycode;
      xcb_change_keyboard_mapping(c_, static_cast<std::uint8_t>(xcb_get_setup(c_)->max_keycode - first + 1), first,
                                  saved_->keysyms_per_keycode, xcb_get_keyboard_mapping_keysyms(saved_));
      std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
      std::free(saved_);
    }
    xcb_disconnect(c_);
  }
  bool acted() const { return acted_; }

 private:
  void watch() {
    while (!done_ && !acted_) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
        if ((event->response_type & 0x7F) == XCB_GE_GENERIC && --left_ == 0) {
          acted_ = act_ == Act::keymap ? orvane::test::rotate_letters(c_) : tap_letter();
          std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        }
        std::free(event);
      }
      pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
      ::poll(&p, 1, 10);
    }
  }

  bool tap_letter() {
    constexpr std::uint8_t kLetterQ = 24;  // Q on a standard board
    for (std::uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE})
      xcb_test_fake_input(c_, type, kLetterQ, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    return true;
  }

  xcb_connection_t* c_;
  Act act_;
  xcb_get_keyboard_mapping_reply_t* saved_ = nullptr;
  int left_;
  std::atomic<bool> done_{false}, acted_{false};
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  const bool other_acts = argc == 7 && (std::string(argv[5]) == "keymap" || std::string(argv[5]) == "tap");
  if (argc != 5 && !other_acts) {
    std::cerr << "usage: wine_typing_check <folder> <account> <password> <seconds> [keymap|tap <presses before it>]\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  auto input = make_game_input_factory(environment_snapshot())->open();
  if (!input) {
    std::cerr << input.error() << "\n";
    return 1;
  }
  GameInput& game_input = **input;
  auto started = make_processes()->start_client(folder / "Wow.exe", folder, environment_snapshot());
  if (!started) {
    std::cerr << "start: " << started.error() << "\n";
    return 1;
  }
  const auto pid = (*started)->pid();
  std::optional<WindowId> window;
  for (int i = 0; i < 1200 && !window; ++i) {
    window = game_input.foreground_game_window(pid);
    if (!window) std::this_thread::sleep_for(100ms);
  }
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  tell_focus(c);
  int status = 1;
  if (!window) {
    std::cout << "the program's window never came to the front with the focus on it\n";
  } else {
    std::this_thread::sleep_for(1s);  // drawn
    auto frame = game_input.capture_game_client_area(*window);
    if (frame) {
      game_input.click_at(frame->x + static_cast<int>(frame->width) / 2, frame->y + static_cast<int>(frame->height) / 2);
      std::this_thread::sleep_for(500ms);
      tell_focus(c);
    }
    auto inputs = game_input.build_credential_inputs(ascii(argv[2]), ascii(argv[3]));
    if (!inputs) {
      std::cout << inputs.error() << "\n";
    } else {
      std::optional<OtherClient> other;
      if (other_acts)
        other.emplace(std::string(argv[5]) == "keymap" ? OtherClient::Act::keymap : OtherClient::Act::tap,
                      std::atoi(argv[6]));
      const std::size_t sent = game_input.send_inputs(*window, pid, *inputs);
      std::cout << "sent " << sent << " of " << inputs->size() << " inputs: "
                << (sent == inputs->size() ? "complete" : "incomplete") << "\n";
      if (other) std::cout << argv[5] << (other->acted() ? ": done" : ": not done") << " during the typing\n";
      status = sent == inputs->size() ? 0 : 1;
    }
  }
  std::cout.flush();
  std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[4])));
  xcb_disconnect(c);
  kill(-static_cast<pid_t>(pid), SIGTERM);
  (void)(*started)->wait();
  return status;
}
