#pragma once
// Ed25519 signatures from a fixed test seed, for signed descriptions in tests.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::test {

std::array<std::uint8_t, 32> test_public_key();
// The .sig file text: 128 lower-case hex digits.
std::string sign_hex(std::string_view message);

}  // namespace orvane::test
