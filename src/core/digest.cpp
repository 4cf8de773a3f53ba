/*
 * Computes SHA-256 through OpenSSL's digest context. The buffer and file helpers both feed the
 * incremental class, then finish it once. A failure of OpenSSL itself ends the process through
 * fatal, so the only error a caller can get back is a failed file read.
 */
#include "core/digest.h"

#include <openssl/evp.h>

#include "core/files.h"
#include "core/text.h"

namespace orvane {

// Defined here so that the header needs no OpenSSL types; it owns the context and frees it.
struct Sha256::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(new State) {
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) fatal("SHA-256 is unavailable");
}

Sha256::~Sha256() { delete state_; }

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()) != 1) fatal("SHA-256 update failed");
}

// Finishing closes the context: neither update nor a second finish may follow. The 32 digest bytes
// become 64 characters.
std::string Sha256::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(state_->ctx, digest, &size) != 1) fatal("SHA-256 finish failed");
  return hex_lower(std::string_view(reinterpret_cast<const char*>(digest), size));
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.finish_hex();
}

Result<std::string> sha256_file_hex(const std::filesystem::path& path, std::size_t piece) {
  Sha256 digest;
  // A read that fails midway returns here, so a digest of part of the file is never given out.
  TRY(read_in_pieces(path, piece, [&](std::string_view bytes) { digest.update(bytes); }));
  return digest.finish_hex();
}

}  // namespace orvane
