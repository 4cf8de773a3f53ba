#pragma once
// Detached Ed25519 signatures of the signed descriptions (realm, patches,
// updates): the .sig file holds 128 hexadecimal digits, either case,
// optionally surrounded by white space.
//
// The check is strict RFC 8032 Ed25519 as libsodium verifies it: a key or an
// R value that is not canonically encoded or is a point of small order, and
// an S that is not below the group order, are refused, so no signature can
// be made up for a weak key. The placeholder key (all zero bytes, the build
// setting's default) verifies nothing.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

using PublicKey = std::array<std::uint8_t, 32>;

// The build setting's default: a key nobody holds the private half of.
inline constexpr PublicKey kPlaceholderPublicKey{};

// The 64 signature bytes from the .sig file's text, or none when the text is
// not valid UTF-8, not an even count of hex digits after trimming, or not 64 bytes.
std::optional<std::string> decode_signature_text(std::string_view signature_file);

// Plain Ed25519 over the message bytes exactly as given; false for the
// placeholder key, a weak key, a weak or non-canonical R and an S not below
// the group order.
bool ed25519_verify(const PublicKey& key, std::string_view message, std::string_view signature64);

// True when the signature file is well formed and verifies the message under the key.
bool verify_manifest_signature(const PublicKey& key, std::string_view message, std::string_view signature_file);

// The key from 64 hexadecimal digits (either case), or none.
std::optional<PublicKey> public_key_from_hex(std::string_view digits);

// True when the text holds a byte other than A-Z, a-z, 0-9, ".", "_", "-".
bool has_unsafe_name_char(std::string_view name);

}  // namespace orvane
