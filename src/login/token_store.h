#pragma once
// The API session token kept in the system's secret store when the player
// ticks "Запомнить меня", so the next start can restore the API session
// without a password. The token is only kept, handed back and deleted here.
#include <optional>
#include <string_view>

#include "core/context.h"
#include "core/result.h"
#include "core/wiped.h"

namespace orvane {

inline constexpr char kTokenService[] = "local.orvanekell.launcher";
inline constexpr char kTokenUser[] = "api-session-token";

// Stores a token that follows the API-token rule, replacing an earlier one.
// Failures: "invalid token", "credential store unavailable", "credential store failed".
Status credential_store(const Context& ctx, WipedText token);
// The stored token, or none when nothing is stored or the stored text breaks
// the rule (the entry then stays as it is).
Result<std::optional<WipedText>> credential_load(const Context& ctx);
// Forgets the game login, then deletes the token whatever that gave; the
// game-login error wins over the token's.
Status credential_clear(const Context& ctx);

}  // namespace orvane
