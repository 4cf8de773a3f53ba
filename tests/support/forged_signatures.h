#pragma once
// Ed25519 signatures made up without any private key, for keys that are
// points of small order (the all-zero placeholder key among them). Under such
// a key, the signature R || S with R a small-order point and S = 0 checks out
// on a verifier that takes any point as key and R (as OpenSSL's Ed25519
// does) for about one message in four, so varying a description's white
// space a few times finds one that "verifies". A fixture is kept only when
// that lax verifier really accepts it, so each is a working forgery, not
// merely a wrong signature.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/signature.h"

namespace orvane::test {

// 32-byte encodings of points of small order, named.
struct NamedPoint {
  std::string name;
  std::string bytes;  // 32 bytes
};
// R values: the identity (01 00..00, the constant signature's R), the point
// of order 2, the two points of order 4 (one is the all-zero encoding), two
// points of order 8 and a non-canonical encoding of the identity.
std::vector<NamedPoint> small_order_points();

// Ed25519 verification without the small-order and canonical-encoding checks.
bool lax_ed25519_verify(const PublicKey& key, std::string_view message, std::string_view signature64);

struct Forgery {
  std::string r_name;      // which R
  std::string message;     // the description that the forged signature fits
  std::string signature;   // its .sig text: 128 hexadecimal digits, S = 0
};

// For the key and the R value: the first of variant(0) .. variant(63) that the
// lax verifier accepts with the signature R || 0, or none.
std::optional<Forgery> forge_signature(const PublicKey& key, const NamedPoint& r,
                                       const std::function<std::string(int)>& variant);

// Every forgery under the placeholder key, one per small-order R it can be
// made with (the identity, the point of order 2 and both points of order 4:
// exactly four), each over a variant of the description.
std::vector<Forgery> placeholder_key_forgeries(const std::function<std::string(int)>& variant);

// A description variant: `description` with `count` blanks after its first byte
// (JSON allows white space after the opening brace or bracket).
std::string with_blanks_after_first_byte(std::string_view description, int count);

}  // namespace orvane::test
