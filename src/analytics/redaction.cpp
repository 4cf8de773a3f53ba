// The report package and the redaction of personal data.
#include <algorithm>
#include <array>
#include <map>

#include "analytics/report.h"
#include "analytics/unicode.h"
#include "core/log.h"
#include "platform/system_info.h"

namespace orvane {
namespace {

constexpr std::array<std::string_view, 6> kRedactKeys{"password", "passwd", "pwd", "token", "secret",
                                                      "authorization"};
constexpr std::string_view kAuthorization = "authorization";

// The full lower-case form of the character at `at`, and its byte length.
std::pair<std::string, std::size_t> lower_at(std::string_view text, std::size_t at) {
  const unsigned char byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) return {std::string(1, static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte)), 1};
  const CodePoint c = code_point_at(text, at);
  return {full_lower(c.code), c.length};
}

std::size_t character_length(std::string_view text, std::size_t at) {
  return static_cast<unsigned char>(text[at]) < 0x80 ? 1 : code_point_at(text, at).length;
}

std::string replace_all_of(std::string text, char from, std::string_view to) {
  std::string out;
  for (char c : text) {
    if (c == from) out += to; else out += c;
  }
  return out;
}

// Longer texts first, so a home inside another home's real path goes whole.
std::vector<std::string> longest_first(std::vector<std::string> texts) {
  std::ranges::stable_sort(texts, [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return texts;
}

bool is_quote(char c) { return c == '"' || c == '\''; }
bool is_skipped(char c) { return c == ' ' || is_quote(c); }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Where a plain value ends: white space, a quote, a comma, a semicolon, a closing brace.
std::size_t plain_value_end(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const char c = text[at];
    if (c == '"' || c == '\'' || c == ',' || c == ';' || c == '}') break;
    const CodePoint point = code_point_at(text, at);
    if (is_white_space(point.code)) break;
    at += point.length;
  }
  return at;
}

// Where a value opened by `quote` ends: at its closing quote (a backslash
// escapes the next character); none when the line ends first.
std::optional<std::size_t> quoted_value_end(std::string_view text, std::size_t at, char quote) {
  for (; at < text.size(); ++at) {
    if (text[at] == '\n' || text[at] == '\r') return std::nullopt;
    if (text[at] == '\\') {
      ++at;
      continue;
    }
    if (text[at] == quote) return at;
  }
  return std::nullopt;
}

// An authorization scheme ("Basic ", "Digest ", "Bearer ", ...) in front of
// its credential: the bytes to skip, or 0.
std::size_t scheme_length(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && is_ascii_letter(text[end])) ++end;
  if (end == at || end + 1 >= text.size() || text[end] != ' ') return 0;
  const char next = text[end + 1];
  if (next == ' ' || next == '\t' || next == '\r' || next == '\n') return 0;
  return end + 1 - at;
}

// Where the secret after `key` at `at` lies, or none when the key does not apply.
struct SecretValue {
  std::size_t begin;
  std::size_t end;
};
std::optional<SecretValue> secret_after_key(std::string_view text, std::size_t at, std::string_view key) {
  std::optional<std::size_t> position = matches_ignore_case_at(text, at, key);
  if (!position) return std::nullopt;
  std::size_t i = *position;
  while (i < text.size() && is_skipped(text[i])) ++i;
  if (i >= text.size() || (text[i] != ':' && text[i] != '=')) return std::nullopt;
  ++i;
  char opening = 0;
  while (i < text.size() && is_skipped(text[i])) opening = text[i++];
  if (text.size() - i >= 7 && (text.substr(i, 7) == "Bearer " || text.substr(i, 7) == "bearer ")) {
    i += 7;
  } else if (key == kAuthorization) {
    i += scheme_length(text, i);
  }
  std::size_t end = plain_value_end(text, i);
  if (is_quote(opening))
    if (std::optional<std::size_t> closing = quoted_value_end(text, i, opening)) end = *closing;
  if (end == i) return std::nullopt;
  return SecretValue{i, end};
}

std::string redact_secret_values(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::optional<SecretValue> secret;
    for (std::string_view key : kRedactKeys)
      if ((secret = secret_after_key(text, at, key))) break;
    if (secret) {
      out.append(text.substr(at, secret->begin - at));
      out += "<redacted>";
      at = secret->end;
    } else {
      const std::size_t length = character_length(text, at);
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

bool is_token_character(char c) {
  return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '=' || c == '_';
}

std::string redact_long_tokens(std::string_view text) {
  constexpr std::size_t kTokenMin = 32;
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = at;
    while (end < text.size() && is_token_character(text[end])) ++end;
    if (end == at) {
      out += text[at++];
      continue;
    }
    if (end - at >= kTokenMin) out += "<token>"; else out.append(text.substr(at, end - at));
    at = end;
  }
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Four parts of 1 to 3 digits, each at most 255.
bool is_ipv4(std::string_view run) {
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = run.find('.', start);
    const std::string_view part = run.substr(start, dot == std::string_view::npos ? run.size() - start : dot - start);
    if (part.empty() || part.size() > 3 || std::stoi(std::string(part)) > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

std::string redact_ipv4(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const bool starts = is_digit(text[at]) && (at == 0 || (!is_digit(text[at - 1]) && text[at - 1] != '.'));
    if (!starts) {
      out += text[at++];
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && (is_digit(text[end]) || text[end] == '.')) ++end;
    std::size_t address_end = end;
    while (text[address_end - 1] == '.') --address_end;
    const std::string_view candidate = text.substr(at, address_end - at);
    if (is_ipv4(candidate)) {
      const bool kept = candidate.starts_with("127.") || candidate == "0.0.0.0";
      out += kept ? std::string(candidate) : std::string("<ip>");
      at = address_end;
    } else {
      out.append(text.substr(at, end - at));
      at = end;
    }
  }
  return out;
}

Json status_word_or_null(const std::optional<std::string>& word) {
  return word ? Json(clean_status_word(*word, 24)) : Json(nullptr);
}

}  // namespace

std::string strip_all(std::string_view text, std::string_view literal) {
  if (literal.empty()) return std::string(text);
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    if (text.substr(at, literal.size()) == literal) {
      at += literal.size();
    } else {
      out += text[at++];
    }
  }
  return out;
}

std::optional<std::size_t> matches_ignore_case_at(std::string_view text, std::size_t position,
                                                  std::string_view literal) {
  std::size_t at = position;
  for (std::size_t l = 0; l < literal.size();) {
    if (at >= text.size()) return std::nullopt;
    auto [literal_lower, literal_length] = lower_at(literal, l);
    auto [text_lower, text_length] = lower_at(text, at);
    if (literal_lower != text_lower) return std::nullopt;
    l += literal_length;
    at += text_length;
  }
  return at;
}

std::string replace_ignore_case(std::string_view text, std::string_view needle, std::string_view mark) {
  if (needle.empty()) return std::string(text);
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    if (std::optional<std::size_t> end = matches_ignore_case_at(text, at, needle)) {
      out += mark;
      at = *end;
    } else {
      const std::size_t length = character_length(text, at);
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

std::string redact_report_text(std::string_view text, const Redactor& redactor) {
  constexpr std::string_view kVerbatimPrefix = "\\\\?\\";
  std::string out = strip_all(strip_all(text, "\\\\\\\\?\\\\"), kVerbatimPrefix);

  for (std::string home : longest_first(redactor.homes)) {
    if (home.size() <= 2) continue;
    while (home.starts_with(kVerbatimPrefix)) home.erase(0, kVerbatimPrefix.size());
    for (const std::string& form : {home, replace_all_of(home, '\\', "/"), replace_all_of(home, '\\', "\\\\")})
      out = replace_ignore_case(out, form, "%USERPROFILE%");
  }
  for (const std::string& user : longest_first(redactor.users))
    if (code_points(user).size() >= 2) out = replace_ignore_case(out, user, "<user>");

  return redact_ipv4(redact_long_tokens(redact_secret_values(out)));
}

Json redact_json_value(const Json& value, const Redactor& redactor) {
  if (value.is_string()) return redact_report_text(value.get_ref<const std::string&>(), redactor);
  if (value.is_array()) {
    Json array = Json::array();
    for (const Json& element : value) array.push_back(redact_json_value(element, redactor));
    return array;
  }
  if (!value.is_object()) return value;
  std::map<std::string, const Json*> by_key;  // byte order
  for (auto it = value.begin(); it != value.end(); ++it) by_key[it.key()] = &it.value();
  std::map<std::string, Json> redacted;  // of two keys that redact alike, the later one stays
  for (const auto& [key, member] : by_key)
    redacted[redact_report_text(key, redactor)] = redact_json_value(*member, redactor);
  Json object = Json::object();
  for (auto& [key, member] : redacted) object[key] = std::move(member);
  return object;
}

std::string clean_version_text(std::string_view text, std::size_t limit) {
  constexpr std::u32string_view kAllowed = U" ()-._";
  std::string out;
  std::size_t kept = 0;
  for (const CodePoint& c : code_points(text)) {
    if (kept == limit) break;
    if (!is_alphanumeric(c.code) && kAllowed.find(c.code) == std::u32string_view::npos) continue;
    out.append(text.substr(c.offset, c.length));
    ++kept;
  }
  return out;
}

std::string clean_status_word(std::string_view text, std::size_t limit) {
  std::string out;
  for (char c : text) {
    if (out.size() == limit) break;
    if (is_ascii_letter(c) || is_digit(c) || c == '_' || c == '-') out += c;
  }
  return out;
}

std::vector<ReportFile> build_report_package(const ReportData& data, const Redactor& redactor) {
  constexpr std::size_t kVersionLimit = 80;
  std::string readme =
      "Пакет диагностики Orvane Kell Launcher.\n"
      "Создан локально по вашему нажатию «Сообщить о проблеме». Лаунчер ничего не отправил:\n"
      "решите сами, кому передать эту папку. Домашний каталог, имя пользователя " +
      platform::system_name() +
      ",\n"
      "токены, пароли и внешние IP-адреса заменены метками.\n";

  Json api_status = Json::object();
  api_status["auth"] = status_word_or_null(data.api.auth);
  api_status["source"] = clean_status_word(data.api.source, 24);
  api_status["world"] = status_word_or_null(data.api.world);
  Json report = Json::object();
  report["api_status"] = std::move(api_status);
  report["client_check"] = redact_json_value(data.client_check, redactor);
  report["generated_unix"] = data.generated_unix;
  report["launcher_version"] = clean_version_text(data.launcher_version, kVersionLimit);
  report["os_version"] = clean_version_text(data.os_version, kVersionLimit);
  report["telemetry"] = "none: package created locally, nothing sent";
  report["webview2_version"] = clean_version_text(data.webview2_version, kVersionLimit);

  return {
      {"README.txt", std::move(readme)},
      {"report.json", to_pretty(report)},
      {"launcher-log.txt", redact_report_text(tail_lines(data.log, kReportLogLines), redactor)},
  };
}

}  // namespace orvane
