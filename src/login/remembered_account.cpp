/*
 * Keeps a game login in the secret store between launcher runs and arms the login session from it.
 * The record carries the SHA-256 of the API token it was saved with, and a restore arms the
 * session only when the presented token hashes to the same value. Preparing, restoring and
 * forgetting a login hold REMEMBERED_LOGIN_LOCK from start to end and take the session lock inside
 * it, so code that needs both must keep that order.
 */
#include "login/remembered_account.h"

#include <array>

#include "core/digest.h"
#include "core/json.h"
#include "core/wiped_json.h"
#include "login/api_token.h"
#include "login/login_session.h"

namespace orvane {

// Guards no value of its own: it keeps a restore from reading the store while a prepare is between
// removing the old record and writing the new one.
Locked<std::monostate> REMEMBERED_LOGIN_LOCK;

namespace {

// The order matters: the array form of a record is read by position, and record_from picks the
// fields by these indexes.
constexpr std::string_view kFields[] = {"version", "account", "token_hash", "password"};

std::string upper_ascii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

// Escapes the quote and the backslash alone, which is enough for the printable ASCII that
// prepare_game_login lets through; a control character would give invalid JSON.
void append_json_string(WipedText& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

// The value of each field by name, from the object or the array form.
Result<std::array<const Json*, 4>> record_fields(const Json& value) {
  // These point into the parsed value, which has to stay alive and unwiped until record_from has
  // copied the fields.
  std::array<const Json*, 4> found{};
  if (value.is_array()) {
    if (value.size() != found.size()) return fail("wrong number of record fields");
    for (std::size_t i = 0; i < found.size(); ++i) found[i] = &value[i];
    return found;
  }
  if (!value.is_object()) return fail("record is not an object");
  for (std::size_t i = 0; i < found.size(); ++i) {
    // Extra fields of an object are ignored, whereas an array must have exactly four elements.
    auto it = value.find(std::string(kFields[i]));
    if (it == value.end()) return fail("missing field");
    found[i] = &*it;
  }
  return found;
}

Result<RememberedRecord> record_from(const Json& value) {
  auto fields = TRY(record_fields(value));
  RememberedRecord record;
  record.version = TRY(json_as<std::uint8_t>(*fields[0]));
  for (const Json* text : {fields[1], fields[2], fields[3]})
    if (!text->is_string()) return fail("field is not a string");
  record.account = fields[1]->get_ref<const std::string&>();
  record.token_hash = fields[2]->get_ref<const std::string&>();
  record.password = WipedText(fields[3]->get_ref<const std::string&>());
  return record;
}

Status store_error() { return fail(kRememberedStoreError); }

}  // namespace

WipedText write_remembered_record(const RememberedRecord& record) {
  WipedText out;
  // The fixed text, quotes and a three-digit version take 58 bytes, within the 64; the password
  // counts twice because each character may need a backslash. The buffer thus need not move while
  // it holds the password.
  out.reserve(64 + record.account.size() + record.token_hash.size() + 2 * record.password.size());
  out.append("{\"version\":");
  out.append(std::to_string(record.version));
  out.append(",\"account\":");
  append_json_string(out, record.account);
  out.append(",\"token_hash\":");
  append_json_string(out, record.token_hash);
  out.append(",\"password\":");
  append_json_string(out, record.password.view());
  out.push_back('}');
  return out;
}

Result<RememberedRecord> read_remembered_record(std::string_view text) {
  if (text.size() > kRecordMaxBytes) return fail("record too long");
  auto parsed = parse_json_strict(text);
  if (!parsed) return fail("record is not valid JSON");
  auto record = record_from(*parsed);
  // The parsed tree still holds the password in plain strings, so it is wiped before the result is
  // looked at, also when record_from failed.
  wipe_json_strings(*parsed);
  return record;
}

Result<std::unique_ptr<platform::SecretEntry>> remembered_account_entry(const Context& ctx) {
  if (!ctx.secrets) return fail(kRememberedStoreError);
  auto entry = ctx.secrets->open(kRememberedService, kRememberedUser);
  if (!entry) return fail(kRememberedStoreError);
  return std::move(*entry);
}

Status store_remembered_account(const Context& ctx, std::string_view text) {
  auto entry = TRY(remembered_account_entry(ctx));
  if (!entry->set(text)) return store_error();
  return {};
}

Status forget_remembered_account(const Context& ctx) {
  auto entry = TRY(remembered_account_entry(ctx));
  auto removed = entry->remove();
  // A missing entry counts as forgotten, so the call can be repeated and works on an empty store.
  if (!removed && removed.error() != platform::SecretFault::missing) return store_error();
  return {};
}

Status forget_game_login(const Context& ctx) {
  auto lock = REMEMBERED_LOGIN_LOCK.lock();
  // Comes first so that the session is disarmed even when the store then fails.
  clear_login_session();
  return forget_remembered_account(ctx);
}

Status prepare_game_login(const Context& ctx, std::string_view username, WipedText password, bool remember,
                          std::optional<WipedText> token) {
  auto lock = REMEMBERED_LOGIN_LOCK.lock();
  clear_login_session();
  // The old record goes before the new input is checked, so a refused login or a failed write
  // leaves nothing remembered.
  TRY(forget_remembered_account(ctx));
  if (!remember) return set_login_session(username, std::move(password));

  if (!is_valid_game_login(username, password.view()) || !token || !is_valid_api_token(token->view()))
    return fail(kInvalidGameLogin);
  RememberedRecord record{1, upper_ascii(username), sha256_hex(token->view()), password.copy()};
  WipedText text = write_remembered_record(record);
  // Stored before arming: when the store fails, the session stays disarmed.
  TRY(store_remembered_account(ctx, text.view()));
  return set_login_session(username, std::move(password));
}

Result<bool> game_login_restore(const Context& ctx, WipedText token) {
  auto lock = REMEMBERED_LOGIN_LOCK.lock();
  clear_login_session();
  auto entry = TRY(remembered_account_entry(ctx));
  auto text = entry->read();
  if (!text) {
    // Nothing remembered is an ordinary answer; another fault is an error and leaves the record in
    // place.
    if (text.error() == platform::SecretFault::missing) return false;
    return fail(kRememberedStoreError);
  }

  auto record = read_remembered_record(text->view());
  // The order of the tests matters: the record is read only once it is known to be present.
  bool valid = record && record->version == 1 && is_valid_game_login(record->account, record->password.view()) &&
               is_valid_api_token(token.view()) && sha256_hex(token.view()) == record->token_hash;
  if (!valid) {
    // A record that fails any test is deleted, one saved with a different token included; if the
    // deletion fails, the caller gets that error instead of false.
    TRY(forget_remembered_account(ctx));
    return false;
  }
  TRY(set_login_session(record->account, std::move(record->password)));
  return true;
}

}  // namespace orvane
