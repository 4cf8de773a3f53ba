// Typing the credentials into a real window: key presses per second of the
// launcher's checked burst (send_inputs: each key checked, sent and its
// delivery confirmed under a short grab of the X server) against the same
// keys sent with plain XTEST, one round trip each, in the same run. The
// burst ends once the game has read its last key: with "ping", the fake game
// answers pings as a game under Wine does; without, the burst ends with its
// settle time.
//
// Needs an X display with a window manager:
//   tests/support/with-x-desktop -- build/bench/bench_typing [password length] [bursts] [ping]
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "platform/game_input.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using orvane::platform::WindowId;
namespace fs = std::filesystem;

// The game's log lines of one kind.
std::size_t count_events(const fs::path& log, const std::string& kind, WindowId* window = nullptr) {
  std::ifstream in(log);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    auto json = nlohmann::json::parse(line, nullptr, false);
    if (json.is_discarded() || json["event"] != kind) continue;
    if (window) *window = json["window"].get<WindowId>();
    ++n;
  }
  return n;
}

template <class Condition>
bool eventually(Condition condition) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

void activate(xcb_connection_t* c, xcb_window_t root, WindowId window) {
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 18, "_NET_ACTIVE_WINDOW"), nullptr);
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = static_cast<xcb_window_t>(window);
  message.type = r ? r->atom : XCB_NONE;
  message.data.data32[0] = 2;
  std::free(r);
  xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// A password of letters and digits with some capitals (Shift held for those).
std::u16string password_of(std::size_t length) {
  const std::u16string chars = u"abcdefXYZ0189klmqrs";
  std::u16string text;
  for (std::size_t i = 0; i < length; ++i) text.push_back(chars[(i * 7 + i / 3) % chars.size()]);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t length = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const int bursts = argc > 2 ? std::atoi(argv[2]) : 10;
  const bool ping = argc > 3 && std::string(argv[3]) == "ping";
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_typing: no DISPLAY (run under tests/support/with-x-desktop)\n");
    return 2;
  }
  const fs::path dir = fs::temp_directory_path() / ("bench_typing." + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path log = dir / "game.log";
  std::vector<std::string> args{ORVANE_FAKE_GAME, "--log", log.string(), "--size", "800x600"};
  if (ping) args.insert(args.end(), {"--answer-ping", "1"});
  std::vector<char*> raw;
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t game = 0;
  if (posix_spawn(&game, raw[0], nullptr, nullptr, raw.data(), environ) != 0) return 1;
  auto finish = [&](int code) {
    kill(game, SIGKILL);
    waitpid(game, nullptr, 0);
    fs::remove_all(dir);
    return code;
  };
  WindowId window = 0;
  if (!eventually([&] { return count_events(log, "ready", &window) > 0; })) return finish(1);

  auto opened = orvane::platform::make_game_input_factory(orvane::platform::environment_snapshot())->open();
  if (!opened) {
    std::fprintf(stderr, "bench_typing: %s\n", opened.error().c_str());
    return finish(1);
  }
  auto& input = **opened;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const auto pid = static_cast<std::uint32_t>(game);
  activate(c, root, window);
  if (!eventually([&] { return input.foreground_game_window(pid) == window; })) return finish(1);

  const std::u16string password = password_of(length);
  double checked_seconds = 0, plain_seconds = 0;
  std::size_t checked_presses = 0, plain_presses = 0;
  for (int burst = 0; burst < bursts; ++burst) {
    auto inputs = input.build_credential_inputs(u"ACCOUNT", password);
    if (!inputs) return finish(1);

    // The launcher's burst.
    std::size_t before = count_events(log, "key");
    auto start = std::chrono::steady_clock::now();
    const std::size_t sent = input.send_inputs(window, pid, *inputs);
    checked_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (sent != inputs->size()) {
      std::fprintf(stderr, "bench_typing: burst %d broke off after %zu of %zu inputs\n", burst, sent, inputs->size());
      return finish(1);
    }
    if (!eventually([&] { return count_events(log, "submit") == std::size_t(2 * burst + 1); })) return finish(1);
    const std::size_t presses = count_events(log, "key") - before;
    checked_presses += presses;

    // The baseline: the same number of presses of one letter key (with its
    // release), plain XTEST, each waited for as the launcher waits for its own.
    before = count_events(log, "key");
    start = std::chrono::steady_clock::now();
    constexpr std::uint8_t kA = 38, kReturn = 36;
    for (std::size_t i = 0; i < presses; ++i) {
      const std::uint8_t key = i + 1 == presses ? kReturn : kA;
      xcb_test_fake_input(c, XCB_KEY_PRESS, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
      xcb_test_fake_input(c, XCB_KEY_RELEASE, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
      std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    plain_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!eventually([&] { return count_events(log, "key") - before == presses; })) return finish(1);
    plain_presses += presses;
    if (!eventually([&] { return count_events(log, "submit") == std::size_t(2 * burst + 2); })) return finish(1);
  }
  const double checked_rate = checked_presses / checked_seconds, plain_rate = plain_presses / plain_seconds;
  std::printf("password length %zu, %d bursts, %zu key presses each way, the game %s\n", length, bursts,
              checked_presses, ping ? "answering pings" : "answering no ping");
  std::printf("launcher burst (send_inputs): %8.0f key presses/s\n", checked_rate);
  std::printf("plain XTEST, round trip/key:  %8.0f key presses/s\n", plain_rate);
  std::printf("ratio launcher/plain:         %8.3f\n", checked_rate / plain_rate);
  xcb_disconnect(c);
  return finish(0);
}
