#include "core/signature.h"

#include <openssl/evp.h>

#include <algorithm>

#include "core/text.h"

namespace orvane {

std::optional<std::string> decode_signature_text(std::string_view signature_file) {
  if (!is_valid_utf8(signature_file)) return std::nullopt;
  auto bytes = decode_hex(trim_unicode_ws(signature_file));
  if (!bytes || bytes->size() != 64) return std::nullopt;
  return bytes;
}

bool ed25519_verify(const PublicKey& key, std::string_view message, std::string_view signature64) {
  if (signature64.size() != 64) return false;
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  if (!pkey) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature64.data()), signature64.size(),
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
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

bool has_unsafe_name_char(std::string_view name) {
  for (unsigned char c : name) {
    bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                c == '-';
    if (!safe) return true;
  }
  return false;
}

}  // namespace orvane
