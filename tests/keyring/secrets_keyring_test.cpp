// The libsecret backend against a real Secret Service on a private bus
// (support/with-secret-service): gnome-keyring-daemon with an unlocked login
// keyring, no service at all, and a service that never answers. The suite to
// run is chosen by the ctest entry (--gtest_filter).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "login/login_session.h"
#include "login/remembered_account.h"
#include "login/token_store.h"
#include "platform/linux/secrets_linux.h"

namespace orvane {
namespace {

using platform::SecretFault;
using Clock = std::chrono::steady_clock;

const std::string kToken = "tok_" + std::string(24, 'K');

std::unique_ptr<platform::SecretEntry> open_entry(platform::Secrets& store, std::string_view service,
                                                  std::string_view user) {
  auto entry = store.open(service, user);
  EXPECT_TRUE(entry);
  return entry ? std::move(*entry) : nullptr;
}

class Keyring : public ::testing::Test {
 protected:
  Keyring() : store(platform::make_libsecret_store()) { ctx.secrets = store.get(); }
  std::unique_ptr<platform::Secrets> store;
  Context ctx;
};

TEST_F(Keyring, SetReadReplaceDelete) {
  auto entry = open_entry(*store, "local.orvanekell.test", "round-trip");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->read().error(), SecretFault::missing);
  EXPECT_EQ(entry->remove().error(), SecretFault::missing);

  const std::string text = "пароль \"quoted\" \\ back";
  ASSERT_TRUE(entry->set("first"));
  ASSERT_TRUE(entry->set(text));
  auto read = open_entry(*store, "local.orvanekell.test", "round-trip")->read();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->view(), text);

  // Entries are told apart by both names.
  EXPECT_EQ(open_entry(*store, "local.orvanekell.test", "other")->read().error(), SecretFault::missing);
  EXPECT_EQ(open_entry(*store, "local.orvanekell.other", "round-trip")->read().error(), SecretFault::missing);

  EXPECT_TRUE(entry->remove());
  EXPECT_EQ(entry->read().error(), SecretFault::missing);
}

TEST_F(Keyring, TokenAndRememberedAccountCommands) {
  ASSERT_TRUE(credential_store(ctx, WipedText(kToken)));
  auto loaded = credential_load(ctx);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->view(), kToken);

  ASSERT_TRUE(prepare_game_login(ctx, "player1", WipedText("pa\"ss\\1"), true, WipedText(kToken)));
  clear_login_session();
  auto restored = game_login_restore(ctx, WipedText(kToken));
  ASSERT_TRUE(restored);
  EXPECT_TRUE(*restored);
  {
    auto session = lock_login_session();
    ASSERT_TRUE(session->credentials);
    EXPECT_EQ(session->credentials->account.view(), u"PLAYER1");
    EXPECT_EQ(session->credentials->password.view(), u"pa\"ss\\1");
  }

  ASSERT_TRUE(credential_clear(ctx));
  EXPECT_FALSE(lock_login_session()->credentials);
  EXPECT_EQ(open_entry(*store, kTokenService, kTokenUser)->read().error(), SecretFault::missing);
  EXPECT_EQ(open_entry(*store, kRememberedService, kRememberedUser)->read().error(), SecretFault::missing);
  auto again = credential_load(ctx);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

// The unique name that owns the Secret Service's name on the bus; empty when none does.
std::string secret_service_owner() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return {};
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner",
                                                g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(s)"),
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return {};
  const char* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string result = owner;
  g_variant_unref(reply);
  return result;
}

enum class ServiceRequest { restart, stop };

// Asks with-secret-service to restart or stop the daemon, and waits until the
// bus name has changed hands.
void request_secret_service(ServiceRequest request) {
  const char* control = std::getenv("ORVANE_SECRET_SERVICE_CONTROL");
  ASSERT_TRUE(control) << "run under tests/support/with-secret-service --keyring";
  const std::string before = secret_service_owner();
  {
    std::ofstream fifo(control);
    fifo << (request == ServiceRequest::restart ? "restart" : "stop") << std::endl;
    ASSERT_TRUE(fifo) << "could not write to " << control;
  }
  auto until = Clock::now() + std::chrono::seconds(20);
  auto changed = [&] {
    std::string now = secret_service_owner();
    return now != before && (request == ServiceRequest::stop || !now.empty());
  };
  while (!changed() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(changed()) << "the Secret Service did not change hands";
}

// A store keeps one opened service for its entries; a daemon restart between
// calls is not seen by the caller, and a daemon gone fails opening as it
// always did.
TEST_F(Keyring, EntriesShareOneServiceAcrossADaemonRestart) {
  auto first = open_entry(*store, "local.orvanekell.test", "shared-one");
  auto second = open_entry(*store, "local.orvanekell.test", "shared-two");
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->set("one"));
  ASSERT_TRUE(second->set("two"));
  EXPECT_EQ(first->read().value().view(), "one");
  EXPECT_EQ(second->read().value().view(), "two");

  request_secret_service(ServiceRequest::restart);
  // Opened after the restart.
  auto later = open_entry(*store, "local.orvanekell.test", "shared-one");
  ASSERT_TRUE(later);
  auto read = later->read();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->view(), "one");
  // Opened before it, on the service that has gone with the old daemon.
  read = second->read();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->view(), "two");
  ASSERT_TRUE(first->set("one again"));
  EXPECT_EQ(later->read().value().view(), "one again");

  request_secret_service(ServiceRequest::stop);
  auto gone = store->open("local.orvanekell.test", "shared-one");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), SecretFault::failed);
  auto unread = first->read();
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error(), SecretFault::failed);

  request_secret_service(ServiceRequest::restart);
  auto back = open_entry(*store, "local.orvanekell.test", "shared-two");
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->remove());
  EXPECT_TRUE(first->remove());
}

// The store's bound against a service that never answers.
constexpr std::chrono::milliseconds kStalledBound{800};

// Without a Secret Service (NoService) or with one that never answers
// (Stalled), every command answers its unavailable text, and in time: within
// `limit`, which catches a call that waits for anything but the answer it has
// (no service) or the store's own bound (stalled).
//
// No service: the bus answers at once that nobody owns the name; a command
// took at most 0.4 s even at a load of 65 on 8 cores. 2 s keeps five times
// that, and fails a wait of 2 s or more in the store, whatever the load (a
// wait only lengthens under load), so a retry after a pause, a wait for the
// service to appear or for the store's bound (10 s) or the bus's default
// (25 s) fails it.
// Stalled: a command makes at most two calls of the store's bound
// (credential_clear opens two entries): 1.6 s, under 3 s seen with four times
// as many busy threads as cores. 5 s fails a call that waits for the
// production bound (10 s) where the store was given 0.8 s, or for the bus's
// default (25 s).
constexpr std::chrono::milliseconds kNoServiceLimit{2'000};
constexpr std::chrono::milliseconds kStalledLimit{5'000};
static_assert(2 * kStalledBound < kStalledLimit && kStalledLimit <= platform::kSecretCallBound / 2);
void expect_unavailable_within(std::chrono::milliseconds bound, std::chrono::milliseconds limit,
                               std::string_view awaited) {
  auto store = platform::make_libsecret_store(bound);
  Context ctx;
  ctx.secrets = store.get();
  const std::string game = kRememberedStoreError;
  struct Case {
    const char* name;
    std::function<std::string()> run;
    std::string text;
  };
  auto text_of = [](const auto& result) { return result ? std::string("ok") : result.error(); };
  const Case cases[] = {
      {"credential_store", [&] { return text_of(credential_store(ctx, WipedText(kToken))); }, "credential store unavailable"},
      {"credential_load", [&] { return text_of(credential_load(ctx)); }, "credential store unavailable"},
      {"credential_clear", [&] { return text_of(credential_clear(ctx)); }, game},
      {"game_login_clear", [&] { return text_of(forget_game_login(ctx)); }, game},
      {"game_login_prepare",
       [&] { return text_of(prepare_game_login(ctx, "player1", WipedText("secret"), true, WipedText(kToken))); },
       game},
      {"game_login_restore", [&] { return text_of(game_login_restore(ctx, WipedText(kToken))); }, game},
  };
  for (const Case& c : cases) {
    auto start = Clock::now();
    EXPECT_EQ(c.run(), c.text) << c.name;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_LT(took, limit) << c.name << " took " << took.count() << " ms: it waited for more than " << awaited;
  }
}

TEST(NoService, EveryCommandAnswersUnavailable) {
  expect_unavailable_within(platform::kSecretCallBound, kNoServiceLimit, "the bus's answer that no service is there");
}

TEST(Stalled, EveryCommandAnswersUnavailableWithinTheBound) {
  expect_unavailable_within(kStalledBound, kStalledLimit, "the store's own bound of 0.8 s");
}

}  // namespace
}  // namespace orvane
