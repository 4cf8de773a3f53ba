#pragma once
// Signs test fixtures with a fixed Ed25519 test key, the way the product's
// descriptions are signed. Tests inject test_public_key() through the
// context's product settings; the product never knows this key.
#include <string>
#include <string_view>

#include "core/signature.h"

namespace orvane::test {

// The 64-byte Ed25519 signature of the message.
std::string sign(std::string_view message);

// The signature as 128 lower-case hexadecimal digits, the form of a .sig file.
std::string sign_hex(std::string_view message);

// The public half of the test key.
PublicKey test_public_key();

}  // namespace orvane::test
