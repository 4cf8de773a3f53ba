#include "core/signature.h"

#include <openssl/evp.h>

#include "core/text.h"

namespace orvane {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> decode_signature_text(std::string_view signature_file) {
  if (!is_valid_utf8(signature_file)) return std::nullopt;
  std::string_view digits = trim_unicode_ws(signature_file);
  if (digits.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    int hi = hex_value(digits[i]), lo = hex_value(digits[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(hi * 16 + lo));
  }
  if (bytes.size() != 64) return std::nullopt;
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

bool has_unsafe_name_char(std::string_view name) {
  for (unsigned char c : name) {
    bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                c == '-';
    if (!safe) return true;
  }
  return false;
}

}  // namespace orvane
