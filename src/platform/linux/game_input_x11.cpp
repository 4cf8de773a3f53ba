// The automatic login's screen and input on X11.
#include "platform/game_input.h"

namespace orvane::platform {
namespace {

class X11GameInputFactory final : public GameInputFactory {
 public:
  Result<std::unique_ptr<GameInput>> open() override { return fail("game input: not available on this system yet"); }
};

}  // namespace

std::unique_ptr<GameInputFactory> make_game_input_factory(const std::map<std::string, std::string>&) {
  return std::make_unique<X11GameInputFactory>();
}

}  // namespace orvane::platform
