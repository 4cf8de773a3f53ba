// The remembered-account record as bytes, and the session's generation rules.
#include <gtest/gtest.h>

#include "login/api_token.h"
#include "login/login_session.h"
#include "login/remembered_account.h"

namespace orvane {
namespace {

// The whole string is compared, which fixes the key order, the lack of blanks and the escaping.
// The five-character password q"b\s is written as seven, since its quote and its backslash each
// gain a backslash.
TEST(RememberedRecord, WrittenCompactInKeyOrderWithEscapes) {
  RememberedRecord record{1, "PLAYER1", std::string(64, 'a'), WipedText("q\"b\\s")};
  EXPECT_EQ(write_remembered_record(record).view(),
            "{\"version\":1,\"account\":\"PLAYER1\",\"token_hash\":\"" + std::string(64, 'a') +
                "\",\"password\":\"q\\\"b\\\\s\"}");
}

TEST(RememberedRecord, ReadBackWhatWasWritten) {
  // The last password is quote, backslash, quote, backslash. Without escaping, its final backslash
  // would swallow the closing quote of the JSON string.
  for (std::string password : {"p", "~!@#$%^&*()_+{}|", "\"\\\"\\"}) {
    RememberedRecord record{1, "ABC", "hash", WipedText(password)};
    auto read = read_remembered_record(write_remembered_record(record).view());
    ASSERT_TRUE(read) << password;
    EXPECT_EQ(read->version, 1);
    EXPECT_EQ(read->account, "ABC");
    EXPECT_EQ(read->token_hash, "hash");
    EXPECT_EQ(read->password.view(), password);
  }
}

// The input is the positional form: version, account, token hash, password. 256 and -1 are refused
// instead of wrapping to 0 and 255, and 1.5 is not cut to 1. Versions 0 and 2 do read, so the
// reader itself does not judge the version.
TEST(RememberedRecord, ReadsVersionAsAByte) {
  EXPECT_EQ(read_remembered_record("[2,\"A\",\"h\",\"p\"]")->version, 2);
  EXPECT_EQ(read_remembered_record("[0,\"A\",\"h\",\"p\"]")->version, 0);
  EXPECT_FALSE(read_remembered_record("[256,\"A\",\"h\",\"p\"]"));
  EXPECT_FALSE(read_remembered_record("[-1,\"A\",\"h\",\"p\"]"));
  EXPECT_FALSE(read_remembered_record("[1.5,\"A\",\"h\",\"p\"]"));
}

// The page shows this text as it comes: on Linux it names the store the
// account really lives in, never a Windows facility.
TEST(RememberedAccount, AStoreFailureNamesTheSystemKeyring) {
  Context ctx;  // no secret store at all
  auto forgotten = forget_remembered_account(ctx);
  ASSERT_FALSE(forgotten);
  EXPECT_EQ(forgotten.error(), "Не удалось изменить сохранённый игровой вход в связке ключей системы (Secret Service).");
}

// Characters and length are separate rules: an empty text holds no bad character, yet a valid
// token needs 16 to 128 of them.
TEST(ApiToken, Rule) {
  EXPECT_FALSE(has_invalid_token_char(""));
  EXPECT_TRUE(has_invalid_token_char("abc="));
  EXPECT_FALSE(is_valid_api_token(std::string(15, '-')));
  EXPECT_TRUE(is_valid_api_token(std::string(16, '-')));
  EXPECT_TRUE(is_valid_api_token(std::string(128, '_')));
  EXPECT_FALSE(is_valid_api_token(std::string(129, '_')));
}

TEST(LoginSessionGeneration, RaisedBySetValidOrNotAndByClear) {
  auto generation = [] { return lock_login_session()->generation; };
  // The session outlives a single test, so the counts are checked relative to this start value.
  auto start = generation();
  EXPECT_TRUE(set_login_session("abc", WipedText("pw")));
  EXPECT_EQ(generation(), start + 1);
  EXPECT_TRUE(lock_login_session()->credentials.has_value());
  // The refused call still drops the credentials armed just before and raises the generation.
  EXPECT_FALSE(set_login_session("a", WipedText("pw")));  // invalid: disarms
  EXPECT_EQ(generation(), start + 2);
  EXPECT_FALSE(lock_login_session()->credentials.has_value());
  clear_login_session();
  EXPECT_EQ(generation(), start + 3);
}

}  // namespace
}  // namespace orvane
