/*
 * Keeps one API token in the secret store: each operation opens the entry afresh through
 * token_entry and folds the store's faults into a few fixed texts. The token rule is checked both
 * on the way in and on the way out. No state is held here.
 */
#include "login/token_store.h"

#include "login/api_token.h"
#include "login/remembered_account.h"
#include "platform/secrets.h"

namespace orvane {
namespace {

constexpr char kUnavailable[] = "credential store unavailable";
constexpr char kFailed[] = "credential store failed";

Result<std::unique_ptr<platform::SecretEntry>> token_entry(const Context& ctx) {
  if (!ctx.secrets) return fail(kUnavailable);
  auto entry = ctx.secrets->open(kTokenService, kTokenUser);
  if (!entry) return fail(kUnavailable);
  return std::move(*entry);
}

Status delete_token(const Context& ctx) {
  auto entry = TRY(token_entry(ctx));
  auto removed = entry->remove();
  // An entry that is already gone counts as deleted, so deleting twice succeeds.
  if (!removed && removed.error() != platform::SecretFault::missing) return fail(kFailed);
  return {};
}

}  // namespace

Status credential_store(const Context& ctx, WipedText token) {
  if (!is_valid_api_token(token.view())) return fail("invalid token");
  auto entry = TRY(token_entry(ctx));
  if (!entry->set(token.view())) return fail(kFailed);
  return {};
}

Result<std::optional<WipedText>> credential_load(const Context& ctx) {
  auto entry = TRY(token_entry(ctx));
  auto text = entry->read();
  if (!text) {
    if (text.error() == platform::SecretFault::missing) return std::optional<WipedText>{};
    return fail(kFailed);
  }
  if (!is_valid_api_token(text->view())) return std::optional<WipedText>{};
  return std::optional<WipedText>(std::move(*text));
}

Status credential_clear(const Context& ctx) {
  // Both results are kept instead of returning early through TRY, so a failed game-login step does
  // not stop the token from being deleted.
  Status game_login = forget_game_login(ctx);
  Status token = delete_token(ctx);
  if (!game_login) return game_login;
  return token;
}

}  // namespace orvane
