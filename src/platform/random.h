#pragma once
// The operating system's cryptographic random source.
#include <cstdint>
#include <span>

namespace orvane::platform {

// Fills `bytes` from the system's random source; false when it fails.
bool system_random_bytes(std::span<std::uint8_t> bytes);

}  // namespace orvane::platform
