/*
 * Signs a manifest text with a test key, changes one input at a time and checks whether
 * verification still accepts it. The inputs varied are the form of the hex signature, the message
 * bytes, the key and the encoding of S. The forgery tests work the other way round: support
 * helpers build signatures for weak keys, and each one obtained must be refused. Tables at the end
 * cover the parsing of hex keys and the characters refused in names.
 */
#include "core/signature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "core/text.h"

#include "support/forged_signatures.h"
#include "support/signing.h"

namespace orvane {
namespace {

// The text ends in a line feed on purpose: one test below cuts off just that byte, another turns
// the three line feeds into CR LF.
const std::string kMessage = "{\n  \"realmlist\": \"logon.example.test\"\n}\n";

// The lambda takes unsigned char because toupper is undefined for negative values, which a plain
// char can hold. Digits pass through unchanged, so only a to f differ in a hex string.
std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

TEST(ManifestSignature, SignatureFileForms) {
  const std::string hex = test::sign_hex(kMessage);
  // 64 signature bytes give 128 digits. The cuts at 64, 126 and 127 below count on this length, so
  // the test stops here if it differs.
  ASSERT_EQ(hex.size(), 128u);
  std::string flipped = hex;
  // Digit 10 belongs to byte 5, inside R. The replacement is another valid digit, so the file
  // keeps its correct form and the refusal has to come from the signature check itself.
  flipped[10] = flipped[10] == '0' ? '1' : '0';
  // Several bad rows still hold exactly 128 bytes, so a length check alone would let them through:
  // 64 + 2 blanks + 62, a sign + 127, and the three bytes of the full-width zero + 125. The white
  // space row mixes U+3000, a tab and a blank in front with U+00A0 and a line feed behind.
  struct Case {
    const char* name;
    std::string signature_file;
    bool verifies;
  } cases[] = {
      {"lower case", hex, true},
      {"upper case with CR LF", upper(hex) + "\r\n", true},
      {"mixed case", upper(hex.substr(0, 64)) + hex.substr(64), true},
      {"Unicode white space around", "\xE3\x80\x80\t " + hex + "\xC2\xA0\n", true},
      {"127 digits", hex.substr(0, 127), false},
      {"126 digits", hex.substr(0, 126), false},
      {"130 digits", hex + "00", false},
      {"blank in the middle", hex.substr(0, 64) + " " + hex.substr(64), false},
      {"two blanks in the middle", hex.substr(0, 64) + "  " + hex.substr(64, 62), false},
      {"a sign", "+" + hex.substr(1), false},
      {"a letter beyond f", "g" + hex.substr(1), false},
      {"non-ASCII digit", "\xEF\xBC\x90" + hex.substr(3), false},  // full-width zero
      {"not UTF-8", hex + "\xFF", false},
      {"one bit changed", flipped, false},
      {"empty", "", false},
  };
  const PublicKey key = test::test_public_key();
  for (const auto& c : cases)
    EXPECT_EQ(verify_manifest_signature(key, kMessage, c.signature_file), c.verifies) << c.name;
}

TEST(ManifestSignature, TheMessageIsTheExactBytes) {
  const PublicKey key = test::test_public_key();
  const std::string hex = test::sign_hex(kMessage);
  EXPECT_TRUE(verify_manifest_signature(key, kMessage, hex));
  // One extra or one missing line feed is enough to fail, so the message is not trimmed or
  // normalised before the check, unlike the white space around the signature.
  EXPECT_FALSE(verify_manifest_signature(key, kMessage + "\n", hex));
  EXPECT_FALSE(verify_manifest_signature(key, kMessage.substr(0, kMessage.size() - 1), hex));
  std::string crlf = "{\r\n  \"realmlist\": \"logon.example.test\"\r\n}\r\n";
  EXPECT_FALSE(verify_manifest_signature(key, crlf, hex));
  EXPECT_FALSE(verify_manifest_signature(PublicKey{}, kMessage, hex));  // the placeholder key verifies nothing
}

// RFC 8032, section 7.1, TEST 1: plain Ed25519 with no pre-hashing.
TEST(ManifestSignature, KnownAnswer) {
  const PublicKey key = public_key_from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a").value();
  const std::string signature =
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555"
      "fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";
  EXPECT_TRUE(verify_manifest_signature(key, "", signature));
  // Shows that the acceptance above depends on the message: a single blank in place of no bytes is
  // refused.
  EXPECT_FALSE(verify_manifest_signature(key, " ", signature));
}

// Keys that are points of small order (the all-zero placeholder among them)
// let anyone make up a signature that a lax verifier accepts. Every such
// forgery is refused here, under every weak key and every small-order R.
TEST(ManifestSignature, NoForgeryUnderAWeakKeyVerifies) {
  const std::string description = R"({"schema":1,"product":"orvane-kell-realm","realmlist":"logon.elsewhere.test"})";
  // The forger gets a function from a number to a message, not one fixed text. The message it
  // settled on comes back in forgery->message, and that is the one to verify.
  auto variant = [&](int i) { return test::with_blanks_after_first_byte(description, i); };
  for (const test::NamedPoint& weak : test::small_order_points()) {
    PublicKey key{};
    std::copy(weak.bytes.begin(), weak.bytes.end(), key.begin());
    // Counts the forgeries obtained under this key. Pairs of key and R without one are skipped, so
    // without the check after the loop a key could pass with nothing tested.
    int forged = 0;
    for (const test::NamedPoint& r : test::small_order_points()) {
      auto forgery = test::forge_signature(key, r, variant);
      if (!forgery) continue;
      ++forged;
      EXPECT_FALSE(verify_manifest_signature(key, forgery->message, forgery->signature))
          << "key " << weak.name << ", R " << r.name;
    }
    EXPECT_GT(forged, 0) << "key " << weak.name << ": no forgery to refuse";
  }
}

TEST(ManifestSignature, PlaceholderKeyVerifiesNothing) {
  const auto forgeries =
      test::placeholder_key_forgeries([](int i) { return test::with_blanks_after_first_byte(kMessage, i); });
  // This must be an ASSERT: front() below is undefined on an empty list.
  ASSERT_EQ(forgeries.size(), 4u);  // R = identity, order 2 and both points of order 4
  EXPECT_EQ(forgeries.front().signature, "01" + std::string(126, '0'));  // the constant signature R = 01 00..00, S = 0
  for (const test::Forgery& forgery : forgeries)
    EXPECT_FALSE(verify_manifest_signature(kPlaceholderPublicKey, forgery.message, forgery.signature)) << forgery.r_name;
  // Nor does a real signature by another key.
  EXPECT_FALSE(verify_manifest_signature(kPlaceholderPublicKey, kMessage, test::sign_hex(kMessage)));
  EXPECT_EQ(public_key_from_hex(std::string(64, '0')), kPlaceholderPublicKey);
}

// S must be below the group order L: S + L is the same scalar written
// non-canonically, and a signature carrying it is refused.
TEST(ManifestSignature, NonCanonicalSIsRefused) {
  const PublicKey key = test::test_public_key();
  // These are raw bytes, not hex: R is in bytes 0 to 31 and S in bytes 32 to 63.
  const std::string signature = test::sign(kMessage);
  const std::string order = decode_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010").value();
  std::string widened = signature;
  unsigned carry = 0;
  // Adds the order to S byte by byte from the least significant end, since both are little-endian.
  // R stays as it was.
  for (std::size_t i = 0; i < 32; ++i) {
    // The casts stop bytes from 0x80 up from being sign-extended. The largest sum is 255 + 255 + 1
    // = 511, so the carry is at most 1.
    unsigned sum = static_cast<unsigned char>(signature[32 + i]) + static_cast<unsigned char>(order[i]) + carry;
    widened[32 + i] = static_cast<char>(sum & 0xFF);
    carry = sum >> 8;
  }
  // S is below L and L is below 2^253, so the sum fits in 32 bytes. A carry left over would mean
  // that widened is not S + L.
  ASSERT_EQ(carry, 0u);
  // The unchanged signature must pass first, or the refusal of the widened one would prove nothing
  // about S.
  EXPECT_TRUE(ed25519_verify(key, kMessage, signature));
  EXPECT_FALSE(ed25519_verify(key, kMessage, widened));
}

// The rows with \"g0\" and with a leading blank keep 64 characters, so they test the digits and
// not the length.
TEST(PublicKeyFromHex, Table) {
  const std::string digits = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
  struct Case {
    std::string text;
    bool parses;
  } cases[] = {
      {digits, true},
      {upper(digits), true},
      {digits.substr(0, 62), false},       // 31 bytes
      {digits + "00", false},              // 33 bytes
      {digits.substr(0, 63), false},       // odd count of digits
      {digits.substr(0, 62) + "g0", false},
      {" " + digits.substr(1), false},     // no trimming: settings are exact
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(public_key_from_hex(c.text).has_value(), c.parses) << c.text;
  EXPECT_EQ(public_key_from_hex(upper(digits)), public_key_from_hex(digits));
  EXPECT_EQ(public_key_from_hex(digits)->front(), 0xd7);
}

// The empty name gives false because it contains no character to object to; the answer says
// nothing about whether a name is usable.
TEST(UnsafeNameChar, Table) {
  struct Case {
    const char* name;
    bool unsafe;
  } cases[] = {
      {"", false},
      {"patch-ruRU-4.MPQ", false},
      {"Wow_1.2.3-x.exe", false},
      {"a\\b", true},
      {"a/b", true},
      {"a b", true},
      {"патч.mpq", true},
      {"a:b", true},
      {"a\tb", true},
  };
  for (const auto& c : cases) EXPECT_EQ(has_unsafe_name_char(c.name), c.unsafe) << c.name;
}

}  // namespace
}  // namespace orvane
