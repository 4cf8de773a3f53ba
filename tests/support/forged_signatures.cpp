/*
 * Builds signatures from a fixed R and a zero S, then tries message after message until the lax
 * verifier accepts one. The signature stays the same during a search and the message alone varies.
 * The collecting function repeats the search for each listed point under the placeholder key and
 * keeps the hits.
 */
#include "support/forged_signatures.h"

#include <openssl/evp.h>

#include <memory>

#include "core/text.h"

namespace orvane::test {

std::vector<NamedPoint> small_order_points() {
  auto bytes = [](std::string_view hex) { return decode_hex(hex).value(); };
  return {
      {"identity (01 00..00)", bytes("0100000000000000000000000000000000000000000000000000000000000000")},
      {"order 2", bytes("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")},
      {"order 4, all zero", bytes("0000000000000000000000000000000000000000000000000000000000000000")},
      {"order 4, sign bit", bytes("0000000000000000000000000000000000000000000000000000000000000080")},
      {"order 8", bytes("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a")},
      {"order 8, sign bit", bytes("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa")},
      {"identity, non-canonical", bytes("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")},
  };
}

bool lax_ed25519_verify(const PublicKey& key, std::string_view message, std::string_view signature64) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // The null checks come first, so a key that OpenSSL refuses gives false. No digest is named
  // because Ed25519 hashes the message itself and takes it in one call.
  return pkey && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature64.data()), signature64.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::optional<Forgery> forge_signature(const PublicKey& key, const NamedPoint& r,
                                       const std::function<std::string(int)>& variant) {
  // R fills the first 32 bytes and S the last 32. With S zero, the equation just asks that R
  // cancel a multiple of the key. That multiple comes from a hash over the message too, so another
  // message is another chance.
  const std::string signature = r.bytes + std::string(32, '\0');
  // At one chance in four, 64 tries all miss about once in a hundred million searches, so no
  // result practically means that this R can't work.
  for (int i = 0; i < 64; ++i) {
    std::string message = variant(i);
    if (lax_ed25519_verify(key, message, signature)) return Forgery{r.name, std::move(message), hex_lower(signature)};
  }
  return std::nullopt;
}

std::vector<Forgery> placeholder_key_forgeries(const std::function<std::string(int)>& variant) {
  std::vector<Forgery> forgeries;
  // Points without a fit are left out: multiples of a key of order 4 can't reach a point of order
  // 8, for instance.
  for (const NamedPoint& r : small_order_points())
    if (auto forged = forge_signature(kPlaceholderPublicKey, r, variant)) forgeries.push_back(std::move(*forged));
  return forgeries;
}

// With a count of 2, {"a":1} becomes {  "a":1}; with 0 it is unchanged. The description needs at
// least one byte, as substr(1) throws on an empty one.
std::string with_blanks_after_first_byte(std::string_view description, int count) {
  std::string text(description.substr(0, 1));
  text.append(static_cast<std::size_t>(count), ' ');
  text.append(description.substr(1));
  return text;
}

}  // namespace orvane::test
