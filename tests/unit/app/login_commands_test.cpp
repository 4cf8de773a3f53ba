// The six sign-in commands through the dispatcher, over an in-memory secret
// store: each case checks the answer and what the store and the session hold
// afterwards.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>
#include <string>

#include "app/app.h"
#include "core/digest.h"
#include "login/login_session.h"
#include "login/remembered_account.h"
#include "login/token_store.h"
#include "support/fake_secrets.h"
#include "support/inline_command_env.h"

namespace orvane {
namespace {

using test::FakeSecrets;
using Op = FakeSecrets::Op;

// 24 characters, letters and an underscore, so both pass the token rule (16 to 128 characters).
// They differ so that one can stand for a token whose hash does not match the remembered record.
const std::string kToken = "tok_" + std::string(20, 'A');
const std::string kOtherToken = "tok_" + std::string(20, 'B');
// Answered word for word when prepare refuses the data without remembering. With remembering, the
// answer is kInvalidGameLogin instead.
constexpr char kGameLoginRule[] =
    "Для автовхода нужны логин 3–17 букв/цифр и пароль 1–16 печатных ASCII символов без пробела.";

// Runs the job before run returns. LoginCommands::call depends on this: its responder writes into
// a local Reply that must be filled by the time call returns it.
struct InlineBlocking final : BlockingPool {
  void run(std::function<void()> job) override { job(); }
};
// Drops the function and fails the test, so a command moved from the blocking pool to a task is
// noticed at once.
struct NoTasks final : TaskRunner {
  void spawn(std::function<void()>) override { ADD_FAILURE() << "no sign-in command runs as a task"; }
};

struct Reply {
  bool ok = false;
  Json value;
};

// A copy of the shared login session in plain strings, so that a test can compare values without
// holding the lock. The texts stay empty while the session is not armed.
struct Session {
  bool armed = false;
  std::string account;
  std::string password;
  std::uint64_t generation = 0;
};

// Cuts each UTF-16 unit down to one char. That loses nothing here, since the game-login rule lets
// only ASCII accounts and passwords into the session.
std::string narrow(const WipedUtf16& units) {
  std::string text;
  for (char16_t unit : units.view()) text.push_back(static_cast<char>(unit));
  return text;
}

// Holds the session lock until it returns and hands out copies. Each call is a new snapshot, so a
// test that needs several fields of one state keeps the result in a variable.
Session session_now() {
  auto session = lock_login_session();
  Session view;
  view.generation = session->generation;
  if (session->credentials) {
    view.armed = true;
    view.account = narrow(session->credentials->account);
    view.password = narrow(session->credentials->password);
  }
  return view;
}

// The record exactly as prepare writes it, key order included, with the token present only as its
// hash. Nothing is escaped here: a password with quotes or backslashes must be passed in already
// escaped.
std::string record_text(std::string_view account, std::string_view token, std::string_view password) {
  return "{\"version\":1,\"account\":\"" + std::string(account) + "\",\"token_hash\":\"" + sha256_hex(token) +
         "\",\"password\":\"" + std::string(password) + "\"}";
}

// Sends commands through a real dispatcher over the fake store. The dispatcher is declared last
// because its constructor takes ctx, blocking and tasks, and members are built in order of
// declaration.
class LoginCommands : public ::testing::Test {
 public:
  LoginCommands() : dispatcher(CommandEnv{ctx, blocking}, tasks) {
    ctx.secrets = &store;
    CommandTable table;
    register_login_commands(table);
    dispatcher.add(table);
    // The login session is reached through free functions and is not part of the fixture, so it
    // outlives each test. Clearing it here and in the destructor keeps one test's credentials out
    // of the next.
    clear_login_session();
  }
  ~LoginCommands() override { clear_login_session(); }

  // Sends one command and returns its answer. The responder captures `reply` by reference, so it
  // has to run before this function ends.
  Reply call(const std::string& name, Json args = Json::object()) {
    Reply reply;
    platform::Call call;
    call.name = name;
    call.args = std::move(args);
    call.responder = test::checked_responder(name, [&reply](bool ok, Json value) {
      reply.ok = ok;
      reply.value = std::move(value);
    });
    // True is expected for refused commands too; whether the command succeeded is told by reply.ok
    // alone.
    EXPECT_TRUE(dispatcher.invoke_handler(call)) << name;
    return reply;
  }
  // Without a token argument the key is still sent, as JSON null. A test that wants the key left
  // out has to use call directly.
  Reply prepare(const std::string& user, const std::string& password, bool remember, Json token = nullptr) {
    return call("game_login_prepare", {{"username", user}, {"password", password}, {"remember", remember},
                                       {"token", std::move(token)}});
  }
  Reply restore(const std::string& token) { return call("game_login_restore", {{"token", token}}); }

  // Null means there is no such entry. A test that compares the text across a command copies it
  // first, as SecretStoreFailures does with record_before.
  const std::string* remembered() const { return store.find(kRememberedService, kRememberedUser); }
  const std::string* token() const { return store.find(kTokenService, kTokenUser); }
  // Writes to the map directly, past the commands, so a test can plant records that prepare would
  // never store.
  void remember(std::string text) { store.entries[{kRememberedService, kRememberedUser}] = std::move(text); }

  Context ctx;
  FakeSecrets store;
  InlineBlocking blocking;
  NoTasks tasks;
  Dispatcher dispatcher;
};

// Accepted are 16 to 128 characters out of letters, digits, underscore and hyphen. The rows with a
// dot, a space or a non-ASCII letter are 17 or 18 bytes long, so it is the character and not the
// length that gets them refused.
TEST_F(LoginCommands, TokenRuleOnStore) {
  struct Case {
    std::string token;
    bool stored;
  };
  const Case cases[] = {
      {std::string(15, 'a'), false},  {std::string(16, 'a'), true},      {std::string(128, 'Z'), true},
      {std::string(129, 'Z'), false}, {"abc_DEF-0123456789", true},      {"abcdefgh.ijklmnop", false},
      {"abcdefgh ijklmnop", false},   {"abcdefgh\xC3\xA9ijklmnop", false}, {"", false},
  };
  for (const Case& c : cases) {
    // Without this, a token left by the row before would make the null check of a refused row
    // fail.
    store.entries.clear();
    Reply reply = call("credential_store", {{"token", c.token}});
    if (c.stored) {
      EXPECT_TRUE(reply.ok) << c.token;
      EXPECT_EQ(reply.value, Json(nullptr));
      ASSERT_NE(token(), nullptr) << c.token;
      EXPECT_EQ(*token(), c.token);
    } else {
      EXPECT_FALSE(reply.ok) << c.token;
      EXPECT_EQ(reply.value, Json("invalid token"));
      EXPECT_EQ(token(), nullptr) << c.token;
    }
  }
}

TEST_F(LoginCommands, StoreTwiceKeepsTheSecondAndLoadAnswersIt) {
  EXPECT_EQ(call("credential_load").value, Json(nullptr));  // nothing stored
  ASSERT_TRUE(call("credential_store", {{"token", kToken}}).ok);
  ASSERT_TRUE(call("credential_store", {{"token", kOtherToken}}).ok);
  // Looks into the store itself, so the write is checked apart from what credential_load answers
  // below.
  EXPECT_EQ(*token(), kOtherToken);
  Reply loaded = call("credential_load");
  EXPECT_TRUE(loaded.ok);
  EXPECT_EQ(loaded.value, Json(kOtherToken));
}

// The first text is too short, the second has a fitting length of 18 but holds spaces, and the
// third is one over the limit of 128. The answer is the same successful null as for an empty
// store, so a caller cannot tell the two apart.
TEST_F(LoginCommands, LoadOfATextThatBreaksTheRuleAnswersNullAndKeepsIt) {
  for (std::string text : {std::string("short"), std::string("has a space in it!"), std::string(129, 'x')}) {
    store.entries[{kTokenService, kTokenUser}] = text;
    Reply loaded = call("credential_load");
    EXPECT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.value, Json(nullptr)) << text;
    ASSERT_NE(token(), nullptr);
    EXPECT_EQ(*token(), text);
  }
}

TEST_F(LoginCommands, ClearWithNothingStoredStillDisarms) {
  // Arms the session but stores nothing, which leaves the clear below with a session to drop and
  // no entry to delete.
  ASSERT_TRUE(prepare("player1", "secret", false).ok);
  ASSERT_TRUE(session_now().armed);
  auto before = session_now().generation;
  Reply reply = call("credential_clear");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, Json(nullptr));
  EXPECT_FALSE(session_now().armed);
  EXPECT_GT(session_now().generation, before);
  EXPECT_TRUE(store.entries.empty());
}

TEST_F(LoginCommands, ClearDeletesTokenAndRememberedAccount) {
  // The token needs its own command: prepare puts only the token's hash into the remembered record
  // and does not store the token itself.
  ASSERT_TRUE(call("credential_store", {{"token", kToken}}).ok);
  ASSERT_TRUE(prepare("player1", "secret", true, kToken).ok);
  ASSERT_NE(remembered(), nullptr);
  EXPECT_TRUE(call("credential_clear").ok);
  EXPECT_TRUE(store.entries.empty());
  EXPECT_FALSE(session_now().armed);
}

// Accounts take 3 to 17 letters or digits, passwords 1 to 16 printable ASCII characters without a
// space. The length rows sit on both sides of each limit: 2 and 3, 17 and 18 for accounts, 16 and
// 17 for passwords.
TEST_F(LoginCommands, GameLoginRule) {
  struct Case {
    std::string account;
    std::string password;
    bool valid;
  };
  const Case cases[] = {
      {"ab", "secret", false},
      {"abc", "secret", true},
      {std::string(17, 'a'), "secret", true},
      {std::string(18, 'a'), "secret", false},
      {"player_1", "secret", false},
      {"player1", std::string(16, '~'), true},
      {"player1", std::string(17, '!'), false},
      {"player1", "", false},
      {"player1", "with space", false},
      {"player1", "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C", false},  // "пароль"
      {"\xD0\xB8\xD0\xB3\xD1\x80\xD0\xBE\xD0\xBA", "secret", false},            // "игрок"
  };
  // The store is not emptied between rows, and that is part of the check. After the valid "abc"
  // row a record is left, and the next row's first prepare must delete it for remembered() to be
  // null. After the row with 16 tildes the same is asked of a prepare that gets refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account + " / " + c.password);
    // Without remembering: the rule's own text, nothing stored.
    auto before = session_now().generation;
    Reply plain = prepare(c.account, c.password, false, kToken);
    EXPECT_EQ(plain.ok, c.valid);
    if (!c.valid) { EXPECT_EQ(plain.value, Json(kGameLoginRule)); }
    EXPECT_EQ(session_now().armed, c.valid);
    // The generation moves on a refusal as well, because the old session is dropped before the new
    // data is judged.
    EXPECT_GT(session_now().generation, before);
    EXPECT_EQ(remembered(), nullptr);  // the token is not looked at

    // Remembering: invalid data is refused before anything is stored.
    Reply kept = prepare(c.account, c.password, true, kToken);
    EXPECT_EQ(kept.ok, c.valid);
    // One text covers bad credentials and a bad token alike when remembering;
    // PrepareToRememberNeedsAValidToken expects the same one.
    if (!c.valid) { EXPECT_EQ(kept.value, Json(kInvalidGameLogin)); }
    EXPECT_EQ(session_now().armed, c.valid);
    EXPECT_EQ(remembered() != nullptr, c.valid);
  }
}

// The account is put in upper case for the session and the record alike, while the password keeps
// its case.
TEST_F(LoginCommands, PrepareArmsAndRemembersInUpperCase) {
  ASSERT_TRUE(prepare("Player1", "Secret!", true, kToken).ok);
  Session now = session_now();
  EXPECT_TRUE(now.armed);
  EXPECT_EQ(now.account, "PLAYER1");
  EXPECT_EQ(now.password, "Secret!");
  ASSERT_NE(remembered(), nullptr);
  EXPECT_EQ(*remembered(), record_text("PLAYER1", kToken, "Secret!"));
}

TEST_F(LoginCommands, PrepareToRememberNeedsAValidToken) {
  // The null round leaves the key out altogether, which shows that a missing token is no argument
  // error. "short" fails on length; the last one has 21 characters and fails on its dot.
  for (Json token : {Json(nullptr), Json("short"), Json(std::string(20, 'a') + ".")}) {
    // Planted anew each round, since the refused prepare deletes it. Without it the null check
    // below would prove nothing.
    remember(record_text("OLD", kToken, "old"));
    Reply reply = token.is_null() ? call("game_login_prepare", {{"username", "player1"}, {"password", "secret"},
                                                                {"remember", true}})
                                  : prepare("player1", "secret", true, token);
    EXPECT_FALSE(reply.ok) << token;
    EXPECT_EQ(reply.value, Json(kInvalidGameLogin));
    EXPECT_EQ(remembered(), nullptr);  // the earlier one is gone too
    EXPECT_FALSE(session_now().armed);
  }
}

TEST_F(LoginCommands, RestoreWithTheSameTokenArms) {
  ASSERT_TRUE(prepare("player1", "secret", true, kToken).ok);
  // Drops the session but not the record, so an armed session afterwards can only come from the
  // restore.
  clear_login_session();
  auto before = session_now().generation;
  Reply reply = restore(kToken);
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, Json(true));
  Session now = session_now();
  EXPECT_TRUE(now.armed);
  EXPECT_EQ(now.account, "PLAYER1");
  EXPECT_EQ(now.password, "secret");
  EXPECT_GT(now.generation, before);
  EXPECT_NE(remembered(), nullptr);
}

TEST_F(LoginCommands, RestoreWithAnotherTokenForgets) {
  ASSERT_TRUE(prepare("player1", "secret", true, kToken).ok);
  // The first round finds a record whose hash does not match, deletes it and drops the session
  // that prepare armed. The second finds no record at all. Both are successful answers of false,
  // not errors.
  for (int i = 0; i < 2; ++i) {
    Reply reply = restore(kOtherToken);
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, Json(false));
    EXPECT_EQ(remembered(), nullptr);
    EXPECT_FALSE(session_now().armed);
  }
}

TEST_F(LoginCommands, RestoreWithNothingRememberedDeletesNothing) {
  // Gives restore a session to drop and no record to find. The failure is switched on after this
  // call, so just the restore runs under it.
  ASSERT_TRUE(prepare("player1", "secret", false).ok);
  store.fail(kRememberedService, Op::remove);  // a delete would show as an error
  Reply reply = restore(kToken);
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, Json(false));
  EXPECT_FALSE(session_now().armed);
}

// Each text is planted as the remembered record and restored with the matching token. A record
// that cannot be used is no error for the caller: the answer is a successful false, and the record
// is deleted.
TEST_F(LoginCommands, StoredRecords) {
  const std::string hash = sha256_hex(kToken);
  const std::string good = record_text("PLAYER1", kToken, "secret");
  std::string upper_hash = hash;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (char& ch : upper_hash) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto padded = [&](std::size_t total) {  // a valid record grown to `total` bytes with white space
    std::string text = good;
    // The spaces go in before the closing brace, so the text stays valid JSON and only its size
    // changes. `good` has 133 bytes, so padded(4096) adds 3963 spaces. `total` must not be below
    // good.size(), or the subtraction wraps round.
    text.insert(text.size() - 1, std::string(total - good.size(), ' '));
    return text;
  };
  struct Case {
    std::string name;
    std::string text;
    bool valid;
  };
  // The array form lists version, account, hash and password in that order. An unknown key in an
  // object is ignored, but a fifth array element is refused, and so is a repeated key even when
  // both values agree. The size limit of 4096 bytes counts white space too.
  const Case cases[] = {
      {"plain", good, true},
      {"keys in another order",
       "{\"password\":\"secret\",\"token_hash\":\"" + hash + "\",\"account\":\"PLAYER1\",\"version\":1}", true},
      {"extra key", "{\"version\":1,\"x\":[1],\"account\":\"PLAYER1\",\"token_hash\":\"" + hash +
                        "\",\"password\":\"secret\"}", true},
      {"array form", "[1,\"PLAYER1\",\"" + hash + "\",\"secret\"]", true},
      {"4096 bytes", padded(4096), true},
      {"4097 bytes", padded(4097), false},
      {"version 2", "{\"version\":2,\"account\":\"PLAYER1\",\"token_hash\":\"" + hash + "\",\"password\":\"secret\"}",
       false},
      {"version 256", "[256,\"PLAYER1\",\"" + hash + "\",\"secret\"]", false},
      {"repeated key", "{\"version\":1,\"account\":\"PLAYER1\",\"account\":\"PLAYER1\",\"token_hash\":\"" + hash +
                           "\",\"password\":\"secret\"}", false},
      {"missing key", "{\"version\":1,\"account\":\"PLAYER1\",\"token_hash\":\"" + hash + "\"}", false},
      {"number as account", "[1,5,\"" + hash + "\",\"secret\"]", false},
      {"array of three", "[1,\"PLAYER1\",\"" + hash + "\"]", false},
      {"array of five", "[1,\"PLAYER1\",\"" + hash + "\",\"secret\",0]", false},
      {"trailing text", good + "x", false},
      {"upper-case hash", "[1,\"PLAYER1\",\"" + upper_hash + "\",\"secret\"]", false},
      {"password breaks the rule", record_text("PLAYER1", kToken, "two words"), false},
      {"not JSON", "password=secret", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    remember(c.text);
    Reply reply = restore(kToken);
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, Json(c.valid));
    // The session carries over between rows: "4096 bytes" leaves it armed, and "4097 bytes" right
    // after it must find it disarmed.
    EXPECT_EQ(session_now().armed, c.valid);
    if (c.valid) {
      EXPECT_EQ(session_now().password, "secret");
      ASSERT_NE(remembered(), nullptr);
      EXPECT_EQ(*remembered(), c.text);  // a valid record is left as it is
    } else {
      EXPECT_EQ(remembered(), nullptr);
    }
  }
}

TEST_F(LoginCommands, RestoreRefusesATokenThatBreaksTheRule) {
  // Remembered for a token the rule refuses (stored by hand): never restored.
  const std::string bad = "short";
  // The hash does match the token given to restore, so the token rule is the one thing left that
  // can refuse it.
  remember(record_text("PLAYER1", bad, "secret"));
  EXPECT_EQ(restore(bad).value, Json(false));
  EXPECT_EQ(remembered(), nullptr);
}

TEST_F(LoginCommands, PasswordWithQuoteAndBackslashRoundTrips) {
  // Seven characters, four of which JSON must escape. The stored form therefore has eleven, and
  // the expected record below spells them out because record_text does not escape.
  const std::string password = "a\"b\\c\\\"";
  ASSERT_TRUE(prepare("player1", password, true, kToken).ok);
  ASSERT_NE(remembered(), nullptr);
  EXPECT_EQ(*remembered(), record_text("PLAYER1", kToken, "a\\\"b\\\\c\\\\\\\""));
  clear_login_session();
  EXPECT_EQ(restore(kToken).value, Json(true));
  EXPECT_EQ(session_now().password, password);
}

TEST_F(LoginCommands, GameLoginClear) {
  // Clearing an empty store is a success.
  EXPECT_EQ(call("game_login_clear").value, Json(nullptr));  // nothing remembered
  ASSERT_TRUE(prepare("player1", "secret", true, kToken).ok);
  ASSERT_TRUE(call("credential_store", {{"token", kToken}}).ok);
  auto before = session_now().generation;
  Reply reply = call("game_login_clear");
  EXPECT_TRUE(reply.ok);
  EXPECT_FALSE(session_now().armed);
  EXPECT_GT(session_now().generation, before);
  EXPECT_EQ(remembered(), nullptr);
  EXPECT_NE(token(), nullptr);  // the API session stays
}

// Each row breaks one operation of one service, runs one command, and checks the answer and what
// is left of both entries. Token failures have two texts, one for opening and one for the
// operation itself; the remembered account has a single text for them all.
TEST_F(LoginCommands, SecretStoreFailures) {
  constexpr char kUnavailable[] = "credential store unavailable";
  constexpr char kFailed[] = "credential store failed";
  const std::string game = kRememberedService;
  const std::string api = kTokenService;
  struct Case {
    std::string name;
    std::string service;
    Op op;
    std::function<Reply(LoginCommands&)> run;
    std::string text;
    bool remembered_after;  // the record stored before the call is still there
    bool token_after;       // the token stored before the call is still there
  };
  auto store_token = [](LoginCommands& t) { return t.call("credential_store", {{"token", kOtherToken}}); };
  auto load = [](LoginCommands& t) { return t.call("credential_load"); };
  auto clear = [](LoginCommands& t) { return t.call("credential_clear"); };
  auto game_clear = [](LoginCommands& t) { return t.call("game_login_clear"); };
  auto prepare_kept = [](LoginCommands& t) { return t.prepare("player2", "secret2", true, kOtherToken); };
  auto restore_same = [](LoginCommands& t) { return t.restore(kToken); };
  auto restore_other = [](LoginCommands& t) { return t.restore(kOtherToken); };
  // credential_clear tries both deletions even if one fails, and the remembered account's error is
  // the one answered. prepare deletes the old record before it writes the new one, so a failed
  // delete keeps the old record and a failed write leaves none.
  const Case cases[] = {
      {"store: open", api, Op::open, store_token, kUnavailable, true, true},
      {"store: write", api, Op::set, store_token, kFailed, true, true},
      {"load: open", api, Op::open, load, kUnavailable, true, true},
      {"load: read", api, Op::read, load, kFailed, true, true},
      {"clear: token open", api, Op::open, clear, kUnavailable, false, true},
      {"clear: token delete", api, Op::remove, clear, kFailed, false, true},
      {"clear: game-login delete wins, token still deleted", game, Op::remove, clear, kRememberedStoreError, true,
       false},
      {"clear: game-login open", game, Op::open, clear, kRememberedStoreError, true, false},
      {"game clear: delete", game, Op::remove, game_clear, kRememberedStoreError, true, true},
      {"prepare: open", game, Op::open, prepare_kept, kRememberedStoreError, true, true},
      {"prepare: delete", game, Op::remove, prepare_kept, kRememberedStoreError, true, true},
      {"prepare: write", game, Op::set, prepare_kept, kRememberedStoreError, false, true},
      {"restore: open", game, Op::open, restore_same, kRememberedStoreError, true, true},
      {"restore: read", game, Op::read, restore_same, kRememberedStoreError, true, true},
      {"restore: delete of a record for another token", game, Op::remove, restore_other, kRememberedStoreError,
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before the setup commands, which would otherwise run into the failure of the row
    // before.
    store.failing.clear();
    store.entries.clear();
    ASSERT_TRUE(call("credential_store", {{"token", kToken}}).ok);
    ASSERT_TRUE(prepare("player1", "secret", true, kToken).ok);
    // A copy, since the command under test may replace or delete the entry.
    const std::string record_before = *remembered();
    // Switched on after the setup, so the two commands above work normally.
    store.fail(c.service, c.op);
    Reply reply = c.run(*this);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, Json(c.text));
    EXPECT_EQ(remembered() != nullptr, c.remembered_after);
    if (remembered() && c.remembered_after) { EXPECT_EQ(*remembered(), record_before); }
    EXPECT_EQ(token() != nullptr, c.token_after);
    // A failed store was given kOtherToken, so this also shows that the old token was not
    // replaced.
    if (token() && c.token_after) { EXPECT_EQ(*token(), kToken); }
    // Every game-login command disarms first, whatever fails after.
    if (c.service == game) { EXPECT_FALSE(session_now().armed); }
  }
}

TEST_F(LoginCommands, WithoutASecretStoreEveryCommandAnswersItsText) {
  // Set after the dispatcher was built, so the commands must look at the context when they are
  // called.
  ctx.secrets = nullptr;
  EXPECT_EQ(call("credential_store", {{"token", kToken}}).value, Json("credential store unavailable"));
  EXPECT_EQ(call("credential_load").value, Json("credential store unavailable"));
  // Both parts fail here, and the remembered account's text wins, as in the table of
  // SecretStoreFailures.
  EXPECT_EQ(call("credential_clear").value, Json(kRememberedStoreError));
  EXPECT_EQ(call("game_login_clear").value, Json(kRememberedStoreError));
  // Fails even without remembering, because prepare still has an earlier record to get rid of. The
  // session stays disarmed although the data is valid.
  EXPECT_EQ(prepare("player1", "secret", false).value, Json(kRememberedStoreError));
  EXPECT_EQ(restore(kToken).value, Json(kRememberedStoreError));
  EXPECT_FALSE(session_now().armed);
}

// A missing key and a wrong type have different texts, and both name the argument and the command.
// The prepare call leaves out the token as well, yet only `remember` is reported, as the token is
// optional.
TEST_F(LoginCommands, ArgumentErrors) {
  EXPECT_EQ(call("credential_store").value,
            Json("invalid args `token` for command `credential_store`: command credential_store missing required key "
                 "token"));
  EXPECT_EQ(call("game_login_restore", {{"token", 5}}).value,
            Json("invalid args `token` for command `game_login_restore`: invalid type: integer `5`, expected a "
                 "string"));
  EXPECT_EQ(call("game_login_prepare", {{"username", "player1"}, {"password", "secret"}}).value,
            Json("invalid args `remember` for command `game_login_prepare`: command game_login_prepare missing "
                 "required key remember"));
  EXPECT_TRUE(store.entries.empty());
}

// Once a secret command has run, no text of its arguments is left in the call.
TEST_F(LoginCommands, TheDispatcherWipesSecretArguments) {
  struct Case {
    std::string name;
    Json args;
  };
  // The rows mix accepted and refused calls, long and short texts, and a key that the command does
  // not use: "extra" must be wiped like the rest.
  const Case cases[] = {
      {"credential_store", {{"token", kToken}}},
      {"credential_store", {{"token", 7}}},  // refused: still wiped
      {"game_login_prepare",
       {{"username", "player1"}, {"password", "long secret password!"}, {"remember", true}, {"token", kToken}}},
      {"game_login_prepare", {{"username", "player1"}, {"password", "s"}, {"remember", false}, {"extra", "left"}}},
      {"game_login_restore", {{"token", kToken}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built by hand instead of through the fixture's call, which keeps its Call to itself; the
    // arguments have to be looked at after the command has run.
    platform::Call call;
    call.name = c.name;
    call.args = c.args;
    call.responder = platform::Responder([](bool, Json) {});
    ASSERT_TRUE(dispatcher.invoke_handler(call));
    for (auto& [key, value] : call.args.items()) {
      if (!value.is_string()) continue;
      const std::string& text = value.get_ref<const std::string&>();
      EXPECT_TRUE(text.empty()) << key;
      // An empty string can still hold its old characters in its buffer, so the bytes are checked
      // up to the capacity and not just up to the size.
      for (std::size_t i = 0; i < text.capacity(); ++i) ASSERT_EQ(text.data()[i], '\0') << key;
    }
  }
}

}  // namespace
}  // namespace orvane
