#pragma once
// Parts of the X11 game input that are plain logic, for the tests.
#include <cstdint>
#include <functional>

namespace orvane::platform {

// True when `pid` is `ancestor` or a descendant of it, following `parent`
// (0 when unknown) at most 64 steps up. The launched client may be a process
// that starts the game as its child (Wine), never the other way round.
bool is_same_or_descendant(std::uint32_t pid, std::uint32_t ancestor,
                           const std::function<std::uint32_t(std::uint32_t)>& parent);

}  // namespace orvane::platform
