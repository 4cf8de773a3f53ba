// A sign-in's secrets through the page bridge's message path: the message
// text, the parsed message, the call's arguments and everything the
// dispatcher and the sign-in commands copy on the way are wiped before their
// memory goes back to the allocator. Every block freed meanwhile is searched
// for the secrets.
#include "platform/page_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>

#include "app/app.h"
#include "login/login_session.h"
#include "login/remembered_account.h"
#include "login/token_store.h"
#include "platform/memory.h"
#include "support/fake_secrets.h"

namespace orvane {
namespace {

// Long enough to live on the heap, not in a string's own small buffer.
constexpr std::string_view kPassword = "Zq9#distinctPW7x";  // the game login allows up to 16
constexpr std::string_view kToken = "tok_distinct_7Qm2VwX9pL4rT8yB";

// The freed blocks that held a secret: as UTF-8, or widened to 32-bit
// characters as a parser's record of a token's characters keeps them.
std::atomic<int> blocks_with_secret{0};

bool holds(const unsigned char* block, std::size_t size, std::string_view secret, std::size_t width) {
  const std::size_t length = secret.size() * width;
  for (std::size_t at = 0; at + length <= size; ++at) {
    bool all = true;
    for (std::size_t i = 0; i < secret.size() && all; ++i) {
      all = block[at + i * width] == static_cast<unsigned char>(secret[i]);
      for (std::size_t pad = 1; pad < width && all; ++pad) all = block[at + i * width + pad] == 0;
    }
    if (all) return true;
  }
  return false;
}

void search_freed_block(const void* block, std::size_t size) {  // allocates nothing
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (std::string_view secret : {kPassword, kToken})
    for (std::size_t width : {1u, 4u})
      if (holds(bytes, size, secret, width)) ++blocks_with_secret;
}

struct InlineBlocking final : BlockingPool {
  void run(std::function<void()> job) override { job(); }
};
struct NoTasks final : TaskRunner {
  void spawn(std::function<void()>) override { ADD_FAILURE() << "no sign-in command runs as a task"; }
};

class PageMessageSecrets : public ::testing::Test {
 protected:
  PageMessageSecrets() : dispatcher(CommandEnv{ctx, blocking}, tasks) {
    ctx.secrets = &store;
    CommandTable table;
    register_login_commands(table);
    dispatcher.add(table);
    clear_login_session();
  }
  ~PageMessageSecrets() override { clear_login_session(); }

  void SetUp() override {
    if (!platform::freed_memory_wiping_available()) GTEST_SKIP() << "the sanitizer's allocator is in place";
  }

  // The page's message for `command`, as the bridge script writes it.
  static std::string message_text(std::string_view command, const Json& args) {
    return to_compact(Json{{"kind", "invoke"}, {"command", command}, {"args", args}});
  }

  // The bridge's path for one message, its freed blocks searched: the answer.
  Json deliver(std::string text) {
    Json answer;
    blocks_with_secret = 0;
    platform::observe_freed_blocks(search_freed_block);
    platform::with_page_message(text.data(), text.size(), [&](Json& message) {
      platform::Call call = platform::take_invoke_call(
          message, platform::Responder([&answer](bool ok, Json value) { answer = Json{{ok ? "ok" : "err", std::move(value)}}; }));
      dispatcher.invoke_handler_call_once(std::move(call));
    });
    platform::observe_freed_blocks(nullptr);
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return c == 0; })) << "the message text was not wiped";
    return answer;
  }

  Context ctx;
  test::FakeSecrets store;
  InlineBlocking blocking;
  NoTasks tasks;
  Dispatcher dispatcher;
};

TEST_F(PageMessageSecrets, TheSearchFindsTheCopiesThatAPlainReadingFrees) {
  blocks_with_secret = 0;
  platform::observe_freed_blocks(search_freed_block);
  {
    const std::string text = message_text("game_login_prepare", {{"password", kPassword}, {"token", kToken}});
    const Json message = Json::parse(text);
    const Json args = message["args"];
  }
  platform::observe_freed_blocks(nullptr);
  EXPECT_GE(blocks_with_secret.load(), 4);  // the text, the parsed message, the copy of the arguments, the parser's
}

TEST_F(PageMessageSecrets, SignInCommandsLeaveNoFreedCopy) {
  EXPECT_EQ(deliver(message_text("credential_store", {{"token", kToken}})), (Json{{"ok", nullptr}}));
  EXPECT_EQ(blocks_with_secret.load(), 0) << "credential_store";
  ASSERT_NE(store.find(kTokenService, kTokenUser), nullptr);
  EXPECT_EQ(*store.find(kTokenService, kTokenUser), kToken);

  EXPECT_EQ(deliver(message_text("game_login_prepare",
                                 {{"username", "player1"}, {"password", kPassword}, {"remember", true}, {"token", kToken}})),
            (Json{{"ok", nullptr}}));
  EXPECT_EQ(blocks_with_secret.load(), 0) << "game_login_prepare";
  ASSERT_NE(store.find(kRememberedService, kRememberedUser), nullptr);
  EXPECT_NE(store.find(kRememberedService, kRememberedUser)->find(kPassword), std::string::npos);
  EXPECT_TRUE(lock_login_session()->credentials.has_value());

  // A refused call (a bad argument) wipes as well.
  EXPECT_EQ(deliver(message_text("game_login_prepare", {{"username", 5}, {"password", kPassword}})).contains("err"), true);
  EXPECT_EQ(blocks_with_secret.load(), 0) << "refused game_login_prepare";

  // Loading answers the token to the page; our copies of it are wiped.
  EXPECT_EQ(deliver(message_text("credential_load", Json::object())), (Json{{"ok", kToken}}));
  EXPECT_EQ(blocks_with_secret.load(), 0) << "credential_load";
}

}  // namespace
}  // namespace orvane
