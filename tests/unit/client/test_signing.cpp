/*
 * Derives one fixed Ed25519 key pair and uses it to sign test messages as hex text. The public key
 * and the signatures come from the same seed, so they match across calls and runs.
 */
#include "test_signing.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace orvane::test {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Key test_key() {
  std::array<unsigned char, 32> seed{};
  // Fills the seed with 0x42, 0x43 and so on up to 0x61.
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<unsigned char>(0x42 + i);
  Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()), EVP_PKEY_free);
  if (!key) throw std::runtime_error("test key");
  return key;
}

}  // namespace

std::array<std::uint8_t, 32> test_public_key() {
  std::array<std::uint8_t, 32> out{};
  std::size_t len = out.size();
  // The temporary key lives until the end of the full expression, so the raw pointer stays valid
  // during the call.
  if (EVP_PKEY_get_raw_public_key(test_key().get(), out.data(), &len) != 1) throw std::runtime_error("public key");
  return out;
}

std::string sign_hex(std::string_view message) {
  Key key = test_key();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char sig[64];
  std::size_t len = sizeof sig;
  // Ed25519 hashes internally, so no digest is named and the message is signed in one call.
  if (EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(md.get(), sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    throw std::runtime_error("sign");
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : sig) {
    // High half first: 0x4f becomes "4f".
    hex.push_back(digits[b >> 4]);
    hex.push_back(digits[b & 15]);
  }
  return hex;
}

}  // namespace orvane::test
