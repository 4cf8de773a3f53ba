/*
 * Checks how the target realm is chosen: a signed description from the config folder, then one
 * from the launcher folder, then the built-in host. Tables cover the address and name rules and
 * the port parser by themselves. The LoadRealmManifest tests write a description and its signature
 * to disk and load them through the context in env. The rule running through them is that only an
 * absent description lets the search go on; one that is present but refused ends it with its own
 * error text.
 */
#include "client/realm_manifest.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "client_env.h"
#include "support/printable.h"
#include "support/client_folder.h"
#include "support/forged_signatures.h"
#include "support/signing.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::ClientEnv;
using test::write_bytes;

struct TextCase {
  std::string text;
  bool accepted;
};
// The tables hold tabs and other control characters, so the text goes through test::printable
// before it reaches the test output.
void PrintTo(const TextCase& c, std::ostream* out) { *out << test::printable(c.text) << (c.accepted ? " accepted" : " refused"); }

class RealmAddressRules : public testing::TestWithParam<TextCase> {};
TEST_P(RealmAddressRules, Address) { EXPECT_EQ(is_valid_realm_address(GetParam().text), GetParam().accepted) << GetParam().text; }
// A host is either four decimal numbers or a dotted name, so "1a" passes as a name while "123" and
// "1.2.3" are neither. The only port allowed is 3724, written exactly so. A label may have 63
// characters and the host 253: three labels of 63, one of 61 and three dots make 253 and pass, and
// one more letter makes 254 and fails. Upper-case letters are valid here; the loader lowers them.
INSTANTIATE_TEST_SUITE_P(
    Table, RealmAddressRules,
    testing::Values(TextCase{"10.0.0.1", true}, TextCase{"10.0.0.1:3724", true}, TextCase{"a-b.c1", true},
                    TextCase{"1a", true}, TextCase{"Logon.Example.ORG", true}, TextCase{std::string(63, 'a') + ".b", true},
                    TextCase{"255.255.255.255", true}, TextCase{"10.0.0.1:3725", false},
                    TextCase{"10.0.0.1:03724", false}, TextCase{"10.0.0.1:", false}, TextCase{"abc:3724:1", false},
                    TextCase{"10.0.0.1:+3724", false}, TextCase{"256.1.1.1", false}, TextCase{"01.2.3.4", false},
                    TextCase{"1.2.3", false}, TextCase{"123", false}, TextCase{"-a.b", false}, TextCase{"a-.b", false},
                    TextCase{"a..b", false}, TextCase{"a.b.", false}, TextCase{"a b", false}, TextCase{"a_b", false},
                    TextCase{"", false}, TextCase{std::string(64, 'a') + ".b", false},
                    TextCase{"\xD0\xB0.b", false},
                    // 260 bytes is the limit of the whole address, whatever the host rules say.
                    TextCase{std::string(260, 'a'), false}, TextCase{std::string(261, 'a'), false},
                    TextCase{std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                                 std::string(61, 'd'),
                             true},
                    TextCase{std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                                 std::string(62, 'd'),
                             false}));

class RealmNameRules : public testing::TestWithParam<TextCase> {};
TEST_P(RealmNameRules, Name) { EXPECT_EQ(is_valid_realm_name(GetParam().text), GetParam().accepted) << GetParam().text; }
// The limit of 64 counts characters, not bytes: 64 two-byte letters take 128 bytes and pass, 65
// fail. The lambdas build those strings because the std::string fill constructor repeats a single
// byte. Spaces at the ends are allowed, but a name of nothing but spaces is not, and control
// characters are refused, the two-byte one included.
INSTANTIATE_TEST_SUITE_P(
    Table, RealmNameRules,
    testing::Values(TextCase{"Orvane", true}, TextCase{" Орвейн x5 ", true},
                    TextCase{std::string(64, 'x'), true}, TextCase{std::string(65, 'x'), false},
                    TextCase{[] { std::string s; for (int i = 0; i < 64; ++i) s += "\xD0\xAF"; return s; }(), true},
                    TextCase{[] { std::string s; for (int i = 0; i < 65; ++i) s += "\xD0\xAF"; return s; }(), false},
                    TextCase{"   ", false}, TextCase{"", false}, TextCase{"a\tb", false}, TextCase{"a\x7F", false},
                    TextCase{"a\xC2\x85", false}, TextCase{"a\xC2\xA0", true}));

TEST(ParsePort, Digits) {
  EXPECT_EQ(parse_port_u16("3724"), 3724);
  EXPECT_EQ(parse_port_u16("+80"), 80);
  EXPECT_EQ(parse_port_u16("65535"), 65535);
  EXPECT_EQ(parse_port_u16("65536"), std::nullopt);
  EXPECT_EQ(parse_port_u16(""), std::nullopt);
  EXPECT_EQ(parse_port_u16("3a"), std::nullopt);
}

// The tests compare these texts in full, so a change of wording in the loader has to be repeated
// here.
constexpr char kDamaged[] = "Описание адреса мира повреждено";
constexpr char kUnsigned[] = "Адрес мира без подписи — отклонён, файлы клиента не изменены";
constexpr char kBadSignature[] = "Подпись адреса мира не подтверждена — файлы клиента не изменены";
constexpr char kOtherProduct[] = "Это описание не для мира Orvane Kell";
constexpr char kBadAddress[] = "Адрес мира в описании недопустим";
constexpr char kBadName[] = "Имя мира в описании недопустимо";

class LoadRealmManifest : public testing::Test {
 protected:
  ClientEnv env;

  // The signature covers the exact bytes of the description. With signed_too false an older .sig
  // file in the folder is left as it is, not removed.
  void put(const fs::path& folder, const std::string& description, bool signed_too = true) {
    write_bytes(folder / "orvane-realm.json", description);
    if (signed_too) write_bytes(folder / "orvane-realm.sig", test::sign_hex(description));
  }
};

TEST_F(LoadRealmManifest, BuiltInHostWhenNoDescriptionExists) {
  write_bytes(env.config / "orvane-realm.sig", test::sign_hex("x"));  // a signature alone is ignored
  auto target = load_realm_manifest(env.ctx);
  ASSERT_TRUE(target) << target.error();
  // Comparing the dumped text also fixes the order of the keys and that a missing name appears as
  // null.
  EXPECT_EQ(realm_target_to_json(*target).dump(), R"({"realmlist":"logon.orvane-kell.test","name":null,"source":"builtin"})");
}

TEST_F(LoadRealmManifest, ConfigFolderComesBeforeTheLauncherFolder) {
  put(env.config, R"({"schema":1,"product":"orvane-kell-realm","realmlist":"Config.Example.org","name":"Мир"})");
  put(env.launcher_dir, R"({"schema":1,"product":"orvane-kell-realm","realmlist":"exe.example.org"})");
  auto target = load_realm_manifest(env.ctx);
  ASSERT_TRUE(target) << target.error();
  // The host comes back in lower case, while the name is unchanged.
  EXPECT_EQ(realm_target_to_json(*target).dump(), R"({"realmlist":"config.example.org","name":"Мир","source":"signed"})");

  // The signature stays behind without its description and does not stop the search from reaching
  // the launcher folder.
  fs::remove(env.config / "orvane-realm.json");
  EXPECT_EQ(load_realm_manifest(env.ctx)->realmlist, "exe.example.org");
}

TEST_F(LoadRealmManifest, ArrayFormIsReadLikeTheObject) {
  // The positions stand for schema, product and realmlist; the name may be left off the end.
  put(env.config, R"([1,"orvane-kell-realm","10.0.0.1:3724"])");
  auto target = load_realm_manifest(env.ctx);
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(target->realmlist, "10.0.0.1:3724");
  EXPECT_EQ(target->name, std::nullopt);
}

TEST_F(LoadRealmManifest, ADamagedDescriptionDoesNotFallBackToTheNextPlace) {
  put(env.launcher_dir, R"({"schema":1,"product":"orvane-kell-realm","realmlist":"exe.example.org"})");
  // 5000 bytes exceed the limit of 4096. No signature is written either, yet the error is the one
  // for damage, so the size is judged before the missing signature.
  write_bytes(env.config / "orvane-realm.json", std::string(5000, ' '));
  EXPECT_EQ(load_realm_manifest(env.ctx).error(), kDamaged);
}

TEST_F(LoadRealmManifest, SizeLimitIs4096Bytes) {
  std::string body = R"({"schema":1,"product":"orvane-kell-realm","realmlist":"a.example.org"})";
  // Line breaks after the JSON keep it valid, and put signs the padded text, so the size is all
  // that differs between the two halves.
  put(env.config, body + std::string(4096 - body.size(), '\n'));
  EXPECT_TRUE(load_realm_manifest(env.ctx));
  put(env.config, body + std::string(4097 - body.size(), '\n'));
  EXPECT_EQ(load_realm_manifest(env.ctx).error(), kDamaged);
}

TEST_F(LoadRealmManifest, LinksAndFoldersAreDamaged) {
  std::string body = R"({"schema":1,"product":"orvane-kell-realm","realmlist":"a.example.org"})";
  put(env.root / "real", body);
  fs::create_directories(env.config);
  // The link leads to a valid description and a matching signature is copied beside it, which
  // leaves the link as the reason for the refusal.
  fs::create_symlink(env.root / "real/orvane-realm.json", env.config / "orvane-realm.json");
  fs::copy_file(env.root / "real/orvane-realm.sig", env.config / "orvane-realm.sig");
  EXPECT_EQ(load_realm_manifest(env.ctx).error(), kDamaged);

  // The description becomes a regular file again, so the error now comes from the signature being
  // a folder. That counts as damage, not as a missing signature.
  fs::remove(env.config / "orvane-realm.json");
  fs::copy_file(env.root / "real/orvane-realm.json", env.config / "orvane-realm.json");
  fs::remove(env.config / "orvane-realm.sig");
  fs::create_directories(env.config / "orvane-realm.sig");
  EXPECT_EQ(load_realm_manifest(env.ctx).error(), kDamaged);
}

struct DescriptionCase {
  std::string name;
  std::string description;
  // signed_ok signs the description itself, unsigned_file writes no .sig file, and wrongly_signed
  // signs the description plus one space, which gives a well-formed signature over other bytes.
  enum { signed_ok, unsigned_file, wrongly_signed } signing;
  std::string error;
};
void PrintTo(const DescriptionCase& c, std::ostream* out) { *out << c.name; }

// The base fixture already derives from testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would add a second Test base.
class RefusedDescription : public LoadRealmManifest, public testing::WithParamInterface<DescriptionCase> {};

TEST_P(RefusedDescription, FailsWithItsTextAndNoFallback) {
  const DescriptionCase& c = GetParam();
  // The launcher folder is the last place searched. An error from here shows that the built-in
  // host does not replace a refused description.
  write_bytes(env.launcher_dir / "orvane-realm.json", c.description);
  if (c.signing == DescriptionCase::signed_ok) write_bytes(env.launcher_dir / "orvane-realm.sig", test::sign_hex(c.description));
  if (c.signing == DescriptionCase::wrongly_signed)
    write_bytes(env.launcher_dir / "orvane-realm.sig", test::sign_hex(c.description + " "));
  EXPECT_EQ(load_realm_manifest(env.ctx).error(), c.error);
}

// The opening of an acceptable description, left unclosed: a case appends its remaining keys and
// the closing brace.
const std::string kHead = R"({"schema":1,"product":"orvane-kell-realm",)";

// A missing signature is reported even when the text is not JSON, so it is checked before parsing.
// 4294967297 is 2^32 + 1 and would turn into 1, a valid schema, if it were cut to 32 bits. Schema
// 2 and a product in other letter case are well formed and get the message about another product
// instead. The invalid UTF-8 case uses an ordinary literal because a raw one would keep the escape
// as plain characters.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedDescription,
    testing::Values(
        DescriptionCase{"Unsigned", kHead + R"("realmlist":"a.b"})", DescriptionCase::unsigned_file, kUnsigned},
        DescriptionCase{"UnsignedAndNotJson", "not json", DescriptionCase::unsigned_file, kUnsigned},
        DescriptionCase{"WronglySigned", kHead + R"("realmlist":"a.b"})", DescriptionCase::wrongly_signed, kBadSignature},
        DescriptionCase{"SignedButNotJson", "{", DescriptionCase::signed_ok, kDamaged},
        DescriptionCase{"FifthKey", kHead + R"("realmlist":"a.b","name":null,"extra":1})", DescriptionCase::signed_ok, kDamaged},
        DescriptionCase{"DuplicateKey", kHead + R"("realmlist":"a.b","realmlist":"c.d"})", DescriptionCase::signed_ok, kDamaged},
        DescriptionCase{"MissingRealmlist", R"({"schema":1,"product":"orvane-kell-realm"})", DescriptionCase::signed_ok, kDamaged},
        DescriptionCase{"NegativeSchema", R"({"schema":-1,"product":"orvane-kell-realm","realmlist":"a.b"})", DescriptionCase::signed_ok, kDamaged},
        DescriptionCase{"FractionalSchema", R"({"schema":1.5,"product":"orvane-kell-realm","realmlist":"a.b"})", DescriptionCase::signed_ok, kDamaged},
        DescriptionCase{"SchemaAbove32Bits", R"({"schema":4294967297,"product":"orvane-kell-realm","realmlist":"a.b"})", DescriptionCase::signed_ok, kDamaged},
        DescriptionCase{"TextAfterTheObject", kHead + R"("realmlist":"a.b"} x)", DescriptionCase::signed_ok, kDamaged},
        DescriptionCase{"InvalidUtf8", kHead + "\"realmlist\":\"a.b\",\"name\":\"\xFF\"}", DescriptionCase::signed_ok, kDamaged},
        DescriptionCase{"NameOfWrongType", kHead + R"("realmlist":"a.b","name":5})", DescriptionCase::signed_ok, kDamaged},
        DescriptionCase{"Schema2", R"({"schema":2,"product":"orvane-kell-realm","realmlist":"a.b"})", DescriptionCase::signed_ok, kOtherProduct},
        DescriptionCase{"OtherProduct", R"({"schema":1,"product":"Orvane-Kell-Realm","realmlist":"a.b"})", DescriptionCase::signed_ok, kOtherProduct},
        DescriptionCase{"AddressWithPort", kHead + R"("realmlist":"a.b:3725"})", DescriptionCase::signed_ok, kBadAddress},
        DescriptionCase{"AddressWithSpace", kHead + R"("realmlist":"a b"})", DescriptionCase::signed_ok, kBadAddress},
        DescriptionCase{"ValidAddressRefusedName", kHead + R"("realmlist":"a.b","name":"   "})", DescriptionCase::signed_ok, kBadName}),
    [](const auto& param_info) { return param_info.param.name; });

// A build that still carries the placeholder key writes no signed realm
// address: neither a made-up signature (R a point of small order, S = 0) over
// a description padded until a lax verifier takes it, nor one signed by a real key.
TEST_F(LoadRealmManifest, PlaceholderKeyRefusesForgedDescriptions) {
  env.ctx.product.public_key = kPlaceholderPublicKey;
  const std::string description = kHead + R"("realmlist":"logon.elsewhere.test"})";
  // This signature is a proper one, but made with the test key, which does not belong to the
  // public key set above.
  put(env.config, description);
  EXPECT_EQ(load_realm_manifest(env.ctx).error(), kBadSignature);

  // JSON allows white space after the opening brace, so the padded descriptions still mean the
  // same and the signature check has to refuse them.
  const auto forgeries =
      test::placeholder_key_forgeries([&](int i) { return test::with_blanks_after_first_byte(description, i); });
  // Stops the test if the list is short; an empty list would let the loop pass without checking a
  // thing.
  ASSERT_EQ(forgeries.size(), 4u);
  for (const test::Forgery& forgery : forgeries) {
    put(env.config, forgery.message, false);
    write_bytes(env.config / "orvane-realm.sig", forgery.signature);
    const auto loaded = load_realm_manifest(env.ctx);
    // An accepted description is turned into text too, so a failure shows the address that got
    // through instead of asking a successful result for its error.
    EXPECT_EQ(loaded ? "accepted: " + loaded->realmlist : loaded.error(), kBadSignature) << forgery.r_name;
  }
}

// Without a config folder the load fails; it does not go on to the launcher folder or the built-in
// host.
TEST_F(LoadRealmManifest, ConfigFolderIsRequired) {
  env.ctx.folders.config_dir.reset();
  EXPECT_EQ(load_realm_manifest(env.ctx).error(), "config dir unavailable");
}

TEST_F(LoadRealmManifest, WithoutALauncherPathOnlyTheConfigFolderIsSearched) {
  env.ctx.folders.exe_path.reset();
  // Reading this unsigned, broken description would give an error, so the built-in result proves
  // that the folder was not searched.
  put(env.launcher_dir, "{", false);
  EXPECT_EQ(load_realm_manifest(env.ctx)->source, "builtin");
}

}  // namespace
}  // namespace orvane
