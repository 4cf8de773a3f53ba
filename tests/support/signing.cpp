/*
 * Signs messages with Ed25519 through OpenSSL and gives out the matching public key. sign() and
 * test_public_key() each rebuild the key from the same seed, so they agree without sharing state.
 * A failed OpenSSL call throws instead of returning a partial result.
 */
#include "support/signing.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "core/text.h"

namespace orvane::test {
namespace {

// A fixed seed, so fixtures signed in one run verify in every other.
constexpr unsigned char kSeed[32] = {'o', 'r', 'v', 'a', 'n', 'e', '-', 'k', 'e', 'l', 'l', '-', 't', 'e', 's', 't',
                                     '-', 's', 'i', 'g', 'n', 'i', 'n', 'g', '-', 's', 'e', 'e', 'd', '-', '0', '1'};

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

KeyPtr test_key() {
  KeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, kSeed, sizeof kSeed), &EVP_PKEY_free);
  if (!key) throw std::runtime_error("cannot make the Ed25519 test key");
  return key;
}

}  // namespace

std::string sign(std::string_view message) {
  KeyPtr key = test_key();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::string signature(64, '\0');
  std::size_t length = signature.size();
  // The digest argument is null because Ed25519 does its own hashing and takes the message in one
  // call. length goes in as the buffer's capacity and comes back as the bytes written.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      length != 64)
    throw std::runtime_error("Ed25519 signing failed");
  return signature;
}

std::string sign_hex(std::string_view message) { return hex_lower(sign(message)); }

PublicKey test_public_key() {
  PublicKey public_key{};
  std::size_t length = public_key.size();
  // The temporary key lives until the whole condition is evaluated, so the raw pointer stays valid
  // during the call.
  if (EVP_PKEY_get_raw_public_key(test_key().get(), public_key.data(), &length) != 1 || length != public_key.size())
    throw std::runtime_error("cannot read the Ed25519 test public key");
  return public_key;
}

}  // namespace orvane::test
