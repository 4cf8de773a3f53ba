#pragma once
// The remembered game account: when the player agrees, the game login is kept
// in the system's secret store as one record bound to the API session token
// (by its SHA-256), so it only comes back for the same API session. Nothing
// else on the native side keeps the game password.
//
// Lock order: REMEMBERED_LOGIN_LOCK, then LOGIN_SESSION. The first is held
// across the secret-store calls of one operation, so a prepare, a restore and
// a forget never interleave; the second only while credentials are swapped.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/context.h"
#include "core/locked.h"
#include "core/result.h"
#include "core/wiped.h"
#include "platform/facility_texts.h"
#include "platform/secrets.h"

namespace orvane {

inline constexpr char kRememberedService[] = "local.orvanekell.launcher.game-login.v1";
inline constexpr char kRememberedUser[] = "remembered-game-account";
inline constexpr std::size_t kRecordMaxBytes = 4096;

// Names the store this build uses (platform/facility_texts.h).
inline constexpr const char* kRememberedStoreError = platform::kRememberedStoreErrorText;
inline constexpr char kInvalidGameLogin[] = "Некорректные данные игрового входа.";

// Held for a whole prepare, restore or forget; a poisoned lock is used as it is.
extern Locked<std::monostate> REMEMBERED_LOGIN_LOCK;

// The stored record: {"version":1,"account":..,"token_hash":..,"password":..}.
struct RememberedRecord {
  std::uint8_t version = 1;
  std::string account;     // a-z turned to A-Z
  std::string token_hash;  // SHA-256 of the token, lower-case hex
  WipedText password;
};

// Compact JSON with the keys in the order above, written by hand into a wiped
// buffer (the password's `"` and `\` escaped).
WipedText write_remembered_record(const RememberedRecord& record);
// The strict reader: object (keys in any order, others ignored) or array of
// the four values; a missing, repeated or mistyped key, trailing text or more
// than 4,096 bytes make it invalid. The parsed copies are wiped.
Result<RememberedRecord> read_remembered_record(std::string_view text);

// The entry of the remembered account, or the store's error text.
Result<std::unique_ptr<platform::SecretEntry>> remembered_account_entry(const Context& ctx);
Status store_remembered_account(const Context& ctx, std::string_view text);
// A missing entry counts as deleted.
Status forget_remembered_account(const Context& ctx);

// Disarms the session and deletes the remembered account.
Status forget_game_login(const Context& ctx);

// After an API login with the game-login option: disarms the session, deletes
// the remembered account, with `remember` stores a new one bound to `token`,
// then arms the session. The password and token are wiped on return.
Status prepare_game_login(const Context& ctx, std::string_view username, WipedText password, bool remember,
                          std::optional<WipedText> token);

// At start, once the page has confirmed the stored API session: re-arms the
// session from a valid record remembered for this token (true), else false;
// a record that is invalid or bound to another token is deleted.
Result<bool> game_login_restore(const Context& ctx, WipedText token);

}  // namespace orvane
