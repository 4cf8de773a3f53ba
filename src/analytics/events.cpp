#include "analytics/events.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "analytics/unicode.h"

namespace orvane {
namespace {

// The same value with every object's keys in byte order.
Json sorted_keys(const Json& value) {
  if (value.is_array()) {
    Json array = Json::array();
    for (const Json& element : value) array.push_back(sorted_keys(element));
    return array;
  }
  if (!value.is_object()) return value;
  std::map<std::string, const Json*> by_key;
  for (auto it = value.begin(); it != value.end(); ++it) by_key[it.key()] = &it.value();
  Json object = Json::object();
  for (const auto& [key, member] : by_key) object[key] = sorted_keys(*member);
  return object;
}

enum class Rule { token, number, boolean, text };

struct DataKey {
  std::string_view key;
  Rule rule;
  double limit;  // bytes of a token, the largest number
};

// Sorted by key: the walk below relies on it.
constexpr std::array<DataKey, 26> kDataKeys{{
    {"action", Rule::token, 48},      {"active_s", Rule::number, 604800}, {"cart_size", Rule::number, 1000},
    {"category", Rule::token, 48},    {"code", Rule::token, 48},          {"err", Rule::text, 80},
    {"from", Rule::token, 20},        {"gift", Rule::boolean, 0},         {"http", Rule::number, 999},
    {"item", Rule::token, 48},        {"items", Rule::number, 1000},      {"patch", Rule::token, 48},
    {"percent", Rule::number, 100},   {"position", Rule::number, 1000},   {"price_rub", Rule::number, 1000000},
    {"reason", Rule::token, 48},      {"screen", Rule::token, 48},        {"seconds", Rule::number, 604800},
    {"state", Rule::token, 48},       {"step", Rule::token, 48},          {"target", Rule::token, 64},
    {"to", Rule::token, 20},          {"total_rub", Rule::number, 1000000}, {"total_s", Rule::number, 604800},
    {"version", Rule::token, 20},     {"where", Rule::token, 48},
}};
static_assert(std::ranges::is_sorted(kDataKeys, {}, &DataKey::key));

bool is_token_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '/' || c == ':' ||
         c == '_';
}

bool passes_token(const Json& value, double limit) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return !text.empty() && text.size() <= static_cast<std::size_t>(limit) && std::ranges::all_of(text, is_token_byte);
}

bool passes_number(const Json& value, double limit) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(limit);
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    return number >= 0 && number <= static_cast<std::int64_t>(limit);
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    return number >= 0.0 && number <= limit;  // -0.0 >= 0.0 holds
  }
  return false;
}

bool is_text_punctuation(char32_t c) {
  constexpr std::u32string_view allowed = U" -—.,;!?()«»'\"*";
  return allowed.find(c) != std::u32string_view::npos;
}

// 1 to 80 letters, digits and plain punctuation; no word with five ASCII digits.
bool passes_text(const Json& value) {
  if (!value.is_string()) return false;
  const std::vector<CodePoint> characters = code_points(value.get_ref<const std::string&>());
  if (characters.empty() || characters.size() > 80) return false;
  int digits_in_word = 0;
  for (const CodePoint& c : characters) {
    if (!is_alphanumeric(c.code) && !is_text_punctuation(c.code)) return false;
    if (c.code == U' ') digits_in_word = 0;
    if (c.code >= U'0' && c.code <= U'9' && ++digits_in_word >= 5) return false;
  }
  return true;
}

bool passes(const DataKey& rule, const Json& value) {
  switch (rule.rule) {
    case Rule::token: return passes_token(value, rule.limit);
    case Rule::number: return passes_number(value, rule.limit);
    case Rule::boolean: return value.is_boolean();
    case Rule::text: return passes_text(value);
  }
  return false;
}

}  // namespace

const StatsSite& built_in_stats_site() {
  static const StatsSite site{ORVANE_STATS_WEBSITE_ID, ORVANE_STATS_HOSTNAME};
  return site;
}

Json build_analytics_event(std::string_view install_id, std::string_view version, std::string_view url,
                           std::string_view title, const std::optional<std::string>& name,
                           const std::optional<Json>& data) {
  const StatsSite& site = built_in_stats_site();
  Json payload = Json::object();
  payload["website"] = site.website;
  payload["hostname"] = site.hostname;
  payload["url"] = url;
  payload["title"] = title;
  payload["language"] = "ru-RU";
  payload["screen"] = "";
  payload["referrer"] = "";
  payload["id"] = install_id;
  if (name) {
    payload["name"] = *name;
    Json event_data = data && data->is_object() ? *data : Json::object();
    event_data["version"] = version;
    payload["data"] = std::move(event_data);
  }
  return sorted_keys(Json{{"type", "event"}, {"payload", std::move(payload)}});
}

const std::array<std::string_view, 50> ANALYTICS_EVENT_NAMES{
    "first_run",        "launch",           "update_applied",
    "session_length",   "login_success",    "login_fail",
    "register_success", "register_fail",    "game_start",
    "screen_time",      "click",            "scroll_depth",
    "store_view",       "store_category",   "item_impression",
    "item_view",        "item_view_time",   "add_to_cart",
    "remove_from_cart", "cart_open",        "checkout_start",
    "purchase_click",   "checkout_error",   "error",
    "store_buy_click",  "topup_open",       "topup_start",
    "state_shown",      "recovery_click",   "password_reset_request",
    "password_reset_code_submit",           "password_reset_success",
    "password_reset_fail",                  "store_retry",
    "store_filter",     "store_sort",       "store_empty",
    "preview_fallback", "patch_check",      "patch_download",
    "patch_fail",       "update_check",     "update_download",
    "update_fail",      "update_preempted", "update_relaunch",
    "update_rollback",  "register_view",    "client_not_found",
    "store_checkout_start",
};

bool is_analytics_event_name(std::string_view name) {
  return std::ranges::find(ANALYTICS_EVENT_NAMES, name) != ANALYTICS_EVENT_NAMES.end();
}

Json filter_event_data(const Json& data) {
  constexpr std::size_t kMaxKeys = 12;
  Json kept = Json::object();
  if (!data.is_object()) return kept;
  for (const DataKey& rule : kDataKeys) {  // byte order, as the table is sorted
    if (kept.size() == kMaxKeys) break;
    auto found = data.find(std::string(rule.key));
    if (found != data.end() && passes(rule, *found)) kept[std::string(rule.key)] = *found;
  }
  return kept;
}

std::string clean_page_title(std::string_view title) {
  constexpr std::size_t kMaxCharacters = 60;
  std::string cleaned;
  std::size_t kept = 0;
  for (const CodePoint& c : code_points(title)) {
    if (kept == kMaxCharacters) break;
    if (c.code < 0x20 || (c.code >= 0x7F && c.code <= 0x9F)) continue;
    cleaned.append(title.substr(c.offset, c.length));
    ++kept;
  }
  return cleaned;
}

}  // namespace orvane
