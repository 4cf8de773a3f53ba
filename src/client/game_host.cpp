/*
 * Runs a job on a detached thread inside guarded, and reports a refused thread as false, not an
 * exception.
 */
#include "client/game_host.h"

#include <system_error>
#include <thread>

#include "core/boundary.h"

namespace orvane {

bool GameHost::start_thread(std::function<void()> body) {
  try {
    std::thread([body = std::move(body)] { guarded("client thread", body); }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace orvane
