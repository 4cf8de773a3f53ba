/*
 * Turns hex text into signature and key bytes and checks Ed25519 signatures through libsodium.
 * Malformed input and a failed check both come back as a bare refusal, none or false, with no
 * reason given. verify_manifest_signature chains the steps: it decodes the signature text first
 * and verifies the message only if that worked.
 */
#include "core/signature.h"

#include <sodium.h>

#include <algorithm>

#include "core/text.h"

namespace orvane {

std::optional<std::string> decode_signature_text(std::string_view signature_file) {
  if (!is_valid_utf8(signature_file)) return std::nullopt;
  auto bytes = decode_hex(trim_unicode_ws(signature_file));
  // decode_hex accepts any even count, and empty text as zero bytes, so the exact length has to be
  // enforced here.
  if (!bytes || bytes->size() != 64) return std::nullopt;
  return bytes;
}

bool ed25519_verify(const PublicKey& key, std::string_view message, std::string_view signature64) {
  static_assert(crypto_sign_PUBLICKEYBYTES == std::tuple_size_v<PublicKey>);
  // Thread-safe once; a library that cannot start verifies nothing.
  static const bool sodium_ready = sodium_init() >= 0;
  // libsodium takes the signature as a bare pointer and reads 64 bytes from it, so the view's size
  // must be checked before the call.
  if (!sodium_ready || signature64.size() != crypto_sign_BYTES || key == kPlaceholderPublicKey) return false;
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature64.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     key.data()) == 0;
}

bool verify_manifest_signature(const PublicKey& key, std::string_view message, std::string_view signature_file) {
  auto signature = decode_signature_text(signature_file);
  return signature && ed25519_verify(key, message, *signature);
}

std::optional<PublicKey> public_key_from_hex(std::string_view digits) {
  auto bytes = decode_hex(digits);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  PublicKey key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

// Bytes are compared as unsigned, so each byte of a multi-byte UTF-8 character (0x80 and up)
// counts as unsafe, as do spaces and slashes.
bool has_unsafe_name_char(std::string_view name) {
  for (unsigned char c : name) {
    bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                c == '-';
    if (!safe) return true;
  }
  return false;
}

}  // namespace orvane
