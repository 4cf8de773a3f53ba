#include "client/game_host.h"

#include <system_error>
#include <thread>

namespace orvane {

bool GameHost::start_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace orvane
