// The report package and the redaction of personal data.
#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <vector>

#include "analytics/report.h"
#include "analytics/unicode.h"
#include "core/log.h"
#include "platform/system_info.h"

namespace orvane {
namespace {

// A key is secret when its name holds one of these words (see `secret_key`).
struct SecretWord {
  std::string_view word;
  // Short: only as a word of its own in the name ("db_pass", "dbPass", "PIN"),
  // not inside another ("bypass", "passage", "ping").
  bool whole_word = false;
  // A Russian stem: a word of the name begins with it, whatever its ending
  // ("ключа", "сессии"), but no other word holds it ("подключение").
  bool word_start = false;
  // A value after plain blanks counts too ("password hunter2"), unless it
  // reads as a word ("password reset link sent").
  bool value_after_blank = false;
  // An authorization scheme may stand before the credential ("Basic x").
  bool scheme = false;
  // A header of pairs ("Cookie: a=1; b=2"): all of them up to the line's end.
  bool whole_line = false;
  // Its plural before a whole number counts them ("tokens: 5"); not where the
  // secret is itself a number ("pins: 4321") or the plural names one login's
  // secrets ("credentials=9107345731").
  bool plural_counts = true;
};
constexpr std::array kSecretWords{
    SecretWord{.word = "password", .value_after_blank = true}, SecretWord{.word = "passwd", .value_after_blank = true},
    SecretWord{.word = "pwd"}, SecretWord{.word = "token"}, SecretWord{.word = "secret"},
    SecretWord{.word = "authorization", .scheme = true}, SecretWord{.word = "cookie", .whole_line = true},
    SecretWord{.word = "session"}, SecretWord{.word = "sessid"}, SecretWord{.word = "apikey"},
    SecretWord{.word = "passphrase", .value_after_blank = true},
    SecretWord{.word = "credential", .plural_counts = false}, SecretWord{.word = "privatekey"},
    SecretWord{.word = "парол", .value_after_blank = true},  // any ending: "пароль", "пароля", "паролем"
    SecretWord{.word = "токен"}, SecretWord{.word = "секрет", .word_start = true},
    SecretWord{.word = "ключ", .word_start = true}, SecretWord{.word = "сесси", .word_start = true},
    SecretWord{.word = "пин", .whole_word = true, .plural_counts = false}, SecretWord{.word = "pass", .whole_word = true},
    SecretWord{.word = "pw", .whole_word = true}, SecretWord{.word = "pin", .whole_word = true, .plural_counts = false},
    SecretWord{.word = "auth", .whole_word = true, .scheme = true}, SecretWord{.word = "sid", .whole_word = true},
};

// The full lower-case form of the character at `at`, and its byte length.
std::pair<std::string, std::size_t> lower_at(std::string_view text, std::size_t at) {
  const unsigned char byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) return {std::string(1, static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte)), 1};
  const CodePoint c = code_point_at(text, at);
  return {full_lower(c.code), c.length};
}

std::string lower_text(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    auto [lower, length] = lower_at(text, at);
    out += lower;
    at += length;
  }
  return out;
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
bool is_letter(char32_t c) { return is_alphanumeric(c) && !(c >= '0' && c <= '9'); }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// White space within a line (a space, a tab, a no-break space, ...) at `at`:
// its byte length, or 0.
std::size_t blank_length(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  const CodePoint c = code_point_at(text, at);
  const bool line_break =
      (c.code >= '\n' && c.code <= '\r') || c.code == 0x85 || c.code == 0x2028 || c.code == 0x2029;
  return is_white_space(c.code) && !line_break ? c.length : 0;
}

// The separator between a key and its value at `at`: its byte length, or 0.
// A two-character one goes whole, so its second character is no value.
std::size_t separator_length(std::string_view text, std::size_t at) {
  for (const std::string_view separator :
       {"=>", "->", ":=", ":", "=", "\uff1a" /* fullwidth colon */, "\uff1d" /* fullwidth equals sign */,
        "\u2192" /* → */, "\u21d2" /* ⇒ */})
    if (text.substr(at).starts_with(separator)) return separator.size();
  return 0;
}

// The character that a percent escape at `at` stands for ("%3D" -> '='), or 0.
char percent_decoded_at(std::string_view text, std::size_t at) {
  if (at + 2 >= text.size() || text[at] != '%' || !is_hex_digit(text[at + 1]) || !is_hex_digit(text[at + 2])) return 0;
  const auto value = [](char c) { return is_digit(c) ? c - '0' : ascii_lower(c) - 'a' + 10; };
  return static_cast<char>(value(text[at + 1]) * 16 + value(text[at + 2]));
}

// Where a plain value ends: white space, a quote, a comma, a semicolon, a
// closing brace; inside percent-encoded text also at those characters encoded.
std::size_t plain_value_end(std::string_view text, std::size_t at, bool encoded) {
  while (at < text.size()) {
    const char c = text[at];
    if (c == '"' || c == '\'' || c == ',' || c == ';' || c == '}') break;
    if (encoded) {
      const char decoded = percent_decoded_at(text, at);
      if (decoded == ' ' || decoded == '"' || decoded == '\'' || decoded == ',' || decoded == ';' || decoded == '}' ||
          decoded == '&')
        break;
    }
    const CodePoint point = code_point_at(text, at);
    if (is_white_space(point.code)) break;
    at += point.length;
  }
  return at;
}

std::size_t line_end(std::string_view text, std::size_t at) {
  while (at < text.size() && text[at] != '\n' && text[at] != '\r') ++at;
  return at;
}

std::size_t next_line(std::string_view text, std::size_t at) {
  at = line_end(text, at);
  if (at < text.size() && text[at] == '\r') ++at;
  if (at < text.size() && text[at] == '\n') ++at;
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

// A value opened by a quote escaped with `backslashes` (JSON inside a JSON
// string) ends at the same quote escaped alike; none when the line ends first.
// Each level of nesting doubles the backslashes of what lies inside it, so
// inside one JSON string (one backslash) the value's own escaped quote has
// three and its own backslash two: a quote behind a run of n + k(2n + 2)
// closes the value (the value ending in k backslashes), any other run is part
// of it. A quote behind fewer than n closes an outer string, and the value.
std::optional<std::size_t> escaped_quoted_value_end(std::string_view text, std::size_t at, char quote,
                                                    std::size_t backslashes) {
  for (; at < text.size(); ++at) {
    if (text[at] == '\n' || text[at] == '\r') return std::nullopt;
    std::size_t run_end = at;
    while (run_end < text.size() && text[run_end] == '\\') ++run_end;
    const std::size_t run = run_end - at;
    if (run_end < text.size() && text[run_end] == quote) {
      if (run < backslashes) return at;
      if ((run - backslashes) % (2 * backslashes + 2) == 0) return run_end - backslashes;
      at = run_end;  // a quote of the value's own, escaped
    } else if (run > 0) {
      at = run_end - 1;
    }
  }
  return std::nullopt;
}

// Where the list or object opened at `at` closes on its line (nesting and
// quoted texts followed), or none.
std::optional<std::size_t> bracketed_value_end(std::string_view text, std::size_t at) {
  int depth = 0;
  char quote = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '\n' || c == '\r') return std::nullopt;
    if (quote) {
      if (c == '\\') ++at;
      else if (c == quote) quote = 0;
    } else if (is_quote(c)) {
      quote = c;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if ((c == ']' || c == '}') && --depth == 0) {
      return at;
    }
  }
  return std::nullopt;
}

// A blank as percent-encoded text writes it ("%20", or "+" in a form) at
// `at`: its byte length, or 0.
std::size_t encoded_blank_length(std::string_view text, std::size_t at) {
  if (at < text.size() && text[at] == '+') return 1;
  return percent_decoded_at(text, at) == ' ' ? 3 : 0;
}

// Past the blanks at `at`; inside percent-encoded text (`encoded`) also past
// the encoded ones.
std::size_t skip_blanks(std::string_view text, std::size_t at, bool encoded = false) {
  while (true) {
    if (const std::size_t blank = blank_length(text, at)) at += blank;
    else if (const std::size_t escaped = encoded ? encoded_blank_length(text, at) : 0) at += escaped;
    else return at;
  }
}

// Where the credential after a scheme word ending at `end` begins: past any
// blanks (spaces, tabs), on the same line or on the next one when that is
// indented (a header folded onto two lines); 0 when there are none or nothing follows.
std::size_t credential_after_scheme(std::string_view text, std::size_t end, bool encoded) {
  std::size_t start = skip_blanks(text, end, encoded);
  if (start < text.size() && (text[start] == '\n' || text[start] == '\r')) {
    const std::size_t folded = next_line(text, start);
    if (skip_blanks(text, folded) != folded) start = skip_blanks(text, folded);
  }
  if (start == end || start >= text.size() || text[start] == '\n' || text[start] == '\r') return 0;
  return start;
}

// Where the scheme word at `at` ends ("Basic", "OAuth2", "AWS4-HMAC-SHA256":
// a letter, then letters, digits and hyphens), or `at` when there is none.
std::size_t scheme_word_end(std::string_view text, std::size_t at) {
  if (at >= text.size() || !is_ascii_letter(text[at])) return at;
  std::size_t end = at;
  while (end < text.size() && (is_ascii_letter(text[end]) || is_digit(text[end]) || text[end] == '-')) ++end;
  return end;
}

// Where the credential after the scheme word at `at` begins, the word written
// once or more ("Bearer Bearer x", "Token token x"); 0 when there is no
// scheme word or nothing follows it.
std::size_t credential_after_scheme_word(std::string_view text, std::size_t at, bool encoded) {
  const std::size_t end = scheme_word_end(text, at);
  if (end == at) return 0;
  const std::string scheme = lower_text(text.substr(at, end - at));
  std::size_t credential = credential_after_scheme(text, end, encoded);
  while (credential) {
    const std::size_t again = scheme_word_end(text, credential);
    const std::size_t next = credential_after_scheme(text, again, encoded);
    if (next == 0 || lower_text(text.substr(credential, again - credential)) != scheme) break;
    credential = next;
  }
  return credential;
}

// An authorization scheme ("Basic ", "Digest ", "OAuth2 ", ...) and the blanks
// in front of its credential: the bytes to skip, or 0.
std::size_t scheme_length(std::string_view text, std::size_t at, bool encoded) {
  const std::size_t credential = credential_after_scheme_word(text, at, encoded);
  return credential ? credential - at : 0;
}

// "Bearer" in any case (before any key's value) and the blanks after it: the
// bytes to skip, or 0.
std::size_t bearer_length(std::string_view text, std::size_t at, bool encoded) {
  const bool bearer = lower_text(text.substr(at, scheme_word_end(text, at) - at)) == "bearer";
  return bearer ? scheme_length(text, at, encoded) : 0;
}

// Authorization parameters after a scheme ("Digest username=\"x\", ..."): a
// name, an equals sign and a value, unlike a credential's own padding ("dXNlcg==").
bool starts_auth_param(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && (is_ascii_letter(text[end]) || is_digit(text[end]) || text[end] == '-' || text[end] == '_'))
    ++end;
  if (end == at || !is_ascii_letter(text[at]) || end + 1 >= text.size() || text[end] != '=') return false;
  const char next = text[end + 1];
  return next != '=' && !is_white_space(code_point_at(text, end + 1).code);
}

// A value that reads as prose rather than a secret: letters alone, hyphens between them allowed.
bool is_word(std::string_view value) {
  for (const CodePoint& c : code_points(value)) {
    if (!is_letter(c.code) && !(c.code == '-' && c.offset != 0)) return false;
  }
  return true;
}

// A key's name: letters and digits of any script, joined by hyphens and underscores.
bool is_name_character(char32_t c) { return is_alphanumeric(c) || c == '-' || c == '_'; }

std::size_t name_end(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const CodePoint c = code_point_at(text, at);
    if (!is_name_character(c.code)) break;
    at += c.length;
  }
  return at;
}

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_upper(char32_t c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_lower(char32_t c) { return c >= 'a' && c <= 'z'; }

// The words of a name, lower-cased: cut at every character that is no letter
// or digit, between letters and digits, and before a capital that follows a
// small letter ("db_pass", "dbPass2": db, pass, 2).
std::vector<std::string> name_words(std::string_view name) {
  std::vector<std::string> words;
  char32_t previous = 0;  // 0: no letter or digit before
  for (const CodePoint& c : code_points(name)) {
    if (!is_alphanumeric(c.code)) {
      previous = 0;
      continue;
    }
    if (previous == 0 || is_ascii_digit(c.code) != is_ascii_digit(previous) ||
        (is_ascii_upper(c.code) && is_ascii_lower(previous)))
      words.emplace_back();
    words.back() += lower_at(name, c.offset).first;
    previous = c.code;
  }
  return words;
}

// What a secret key's name says about its value.
struct SecretKey {
  const SecretWord* word;
  // The name is the word's plural ("tokens", "sessions", "токены") and a
  // whole number after it counts them ("tokens: 5").
  bool counts;
};

bool is_plural_of(std::string_view name, std::string_view word) {
  return std::ranges::any_of(std::array<std::string_view, 3>{"s", "ы", "и"}, [&](std::string_view ending) {
    return name.ends_with(ending) && name.substr(0, name.size() - ending.size()).ends_with(word);
  });
}

// An error code's name ("E_TOKEN_EXPIRED", "ERR_NET"): it names an error,
// never a secret, whatever words it holds.
bool is_error_code(std::string_view name) {
  for (const std::string_view prefix : {"E_", "ERR_"}) {
    const std::string_view rest = name.substr(std::min(prefix.size(), name.size()));
    if (name.starts_with(prefix) && !rest.empty() &&
        std::ranges::all_of(rest, [](char c) { return (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_'; }))
      return true;
  }
  return false;
}

// A key is secret when its name, lower-cased with its separators dropped,
// holds a secret word, whatever joins it ("password1", "passwordHash",
// "SECRETKEY", "access_token", "PHPSESSID"); a short word only as a word of its
// own ("db_pw", "pin2", "PINs"), a Russian stem only at a word's start
// ("Ключ_API"). The first word of the table that the name holds decides the
// value's rules. An error code is no key.
std::optional<SecretKey> secret_key(std::string_view name) {
  if (is_error_code(name)) return std::nullopt;
  const std::vector<std::string> words = name_words(name);
  std::string joined;
  for (const std::string& word : words) joined += word;
  for (const SecretWord& secret : kSecretWords) {
    const auto is_the_word = [&](const std::string& word) {
      return word == secret.word || word == std::string(secret.word) + "s";
    };
    const auto starts_the_word = [&](const std::string& word) { return word.starts_with(secret.word); };
    const bool holds = secret.whole_word   ? std::ranges::any_of(words, is_the_word)
                       : secret.word_start ? std::ranges::any_of(words, starts_the_word)
                                           : joined.find(secret.word) != std::string::npos;
    if (holds) return SecretKey{&secret, secret.plural_counts && is_plural_of(joined, secret.word)};
  }
  return std::nullopt;
}

// Words that name a secret's value itself, or a copy of it, when they end an
// English label ("Secret Access Key", "Session ID", "PIN code", "Password
// confirmation"), unlike words for something about it ("password policy",
// "Session length", "Auth server").
constexpr auto kValueWords = std::to_array<std::string_view>({
    "key", "id", "code", "value", "hash", "digest", "number", "phrase", "word", "answer", "confirmation"});
// Words that tie what follows to the word before them ("Password for
// account", "password is"): that word is the label's head.
constexpr auto kLinkingWords = std::to_array<std::string_view>(
    {"for", "of", "from", "to", "on", "in", "at", "by", "with", "is", "was", "are", "were"});

bool is_cyrillic(std::string_view word) {
  return std::ranges::any_of(code_points(word), [](const CodePoint& c) { return c.code >= 0x400 && c.code <= 0x52f; });
}

bool is_linking_word(std::string_view word) {
  return std::ranges::find(kLinkingWords, lower_text(word)) != kLinkingWords.end();
}

// The word that says what an English label names: the one before its first
// linking word, else its last.
std::string_view label_head(const std::vector<std::string_view>& words) {
  for (std::size_t i = 1; i < words.size(); ++i)
    if (is_linking_word(words[i])) return words[i - 1];
  return words.back();
}

bool is_value_word(std::string_view word) {
  const std::string lower = lower_text(word);
  return std::ranges::any_of(kValueWords, [&](std::string_view value) {
    return lower == value || (lower.size() == value.size() + 1 && lower.starts_with(value) && lower.back() == 's');
  });
}

// A label of several words ("Secret Access Key", "Password for account",
// "Пароль учётной записи") is a key when it holds a secret word (error codes
// aside) and names the value: in English its head is a secret word or a word
// for a value, so "Auth server", "Session error" and "password policy" are
// no keys. Russian puts the head first before the words it governs
// ("Пароль пользователя", "Ключ API") and last after adjectives ("Секретный
// ключ"), which a short label does not tell apart, so there any label that
// holds a secret word is a key.
std::optional<SecretKey> secret_label(const std::vector<std::string_view>& words) {
  std::string name;
  for (const std::string_view word : words)
    if (!is_error_code(word)) name.append(word).append("_");
  const std::optional<SecretKey> key = secret_key(name);
  if (!key) return std::nullopt;
  // No count either: "сессии" there is as often a genitive as a plural.
  if (std::ranges::any_of(words, is_cyrillic)) return SecretKey{key->word, false};
  const std::string_view head = label_head(words);
  return secret_key(head) || is_value_word(head) ? key : std::nullopt;
}

// The run of spaces and quotes around a key's separator, written plainly,
// escaped with backslashes (JSON inside a JSON text) or percent-encoded. A
// "+" is a form's blank where `plus_is_blank` ("password+%3D+x"): before a
// separator, or after one in encoded text; else it may begin the value.
struct Filler {
  std::size_t end;
  char quote = 0;               // the last quote in the run, 0 when none
  bool escaped = false;         // that quote was escaped with backslashes
  bool encoded_quote = false;   // that quote was percent-encoded ("%22"), so the value ends at another
  std::size_t backslashes = 0;  // how many: 1 inside a JSON string, 3 inside one inside another
  bool encoded = false;         // the run held percent escapes or a form's blanks
};
Filler skip_filler(std::string_view text, std::size_t at, bool plus_is_blank) {
  Filler filler{at};
  while (filler.end < text.size()) {
    const char c = text[filler.end];
    if (c == '+' && plus_is_blank) {
      filler.encoded = true;
      ++filler.end;
    } else if (const std::size_t blank = blank_length(text, filler.end); blank || is_quote(c)) {
      filler.quote = is_quote(c) ? c : filler.quote;
      filler.escaped = filler.escaped && blank;
      filler.encoded_quote = filler.encoded_quote && blank;
      filler.end += blank ? blank : 1;
    } else if (c == '\\' && filler.end + 1 < text.size() && (is_quote(text[filler.end + 1]) || text[filler.end + 1] == '\\')) {
      std::size_t next = filler.end;
      while (next < text.size() && text[next] == '\\') ++next;
      if (next >= text.size() || !is_quote(text[next])) break;
      filler.quote = text[next];
      filler.escaped = true;
      filler.encoded_quote = false;
      filler.backslashes = next - filler.end;
      filler.end = next + 1;
    } else if (const char decoded = percent_decoded_at(text, filler.end); decoded == ' ' || is_quote(decoded)) {
      filler.quote = is_quote(decoded) ? decoded : filler.quote;
      filler.encoded_quote = is_quote(decoded) || filler.encoded_quote;
      filler.encoded = true;
      filler.end += 3;
    } else {
      break;
    }
  }
  return filler;
}

// Where the secret after `key` at `at` lies, or none when the key does not apply.
struct SecretValue {
  std::size_t begin;
  std::size_t end;
  bool after_scheme = false;  // a scheme word stood before it ("Bearer x")
};
// A run of characters that are no letter and no digit ("—", "-->", "»", "|"),
// up to the next blank, with a value after it on the same line: where that
// value begins. Such a run only stands between a key and its value; none when
// it is not one or nothing follows it (then it may be the value itself).
std::optional<std::size_t> after_connector(std::string_view text, std::size_t at) {
  constexpr std::string_view kValueBounds = "\"',;{}[]";
  std::size_t end = at;
  while (end < text.size() && kValueBounds.find(text[end]) == std::string_view::npos) {
    const CodePoint c = code_point_at(text, end);
    if (is_white_space(c.code)) break;
    if (is_alphanumeric(c.code)) return std::nullopt;
    end += c.length;
  }
  if (end == at) return std::nullopt;
  const std::size_t value = skip_blanks(text, end);
  if (value == end || value >= text.size() || text[value] == '\n' || text[value] == '\r') return std::nullopt;
  return value;
}

std::size_t skip_connectors(std::string_view text, std::size_t at) {
  while (const std::optional<std::size_t> value = after_connector(text, at)) at = *value;
  return at;
}

// How far the line holding `at` is indented (its leading blanks, in bytes).
std::size_t indent_of_line(std::string_view text, std::size_t at) {
  std::size_t start = at;
  while (start > 0 && text[start - 1] != '\n' && text[start - 1] != '\r') --start;
  return skip_blanks(text, start) - start;
}

// The text of the lines from `line` on that are indented deeper than the
// line of the key at `key` (empty lines among them belong to it), or none.
std::optional<SecretValue> indented_lines(std::string_view text, std::size_t key, std::size_t line) {
  const std::size_t indent = indent_of_line(text, key);
  std::optional<SecretValue> lines;
  for (; line < text.size(); line = next_line(text, line)) {
    const std::size_t content = skip_blanks(text, line);
    std::size_t end = line_end(text, content);
    if (content == end) continue;
    if (content - line <= indent) break;
    while (text[end - 1] == ' ' || text[end - 1] == '\t') --end;
    if (!lines) lines = SecretValue{content, end};
    lines->end = end;
  }
  return lines;
}

// A YAML block ("secret: |", "password: >-") whose indicator stands at `at`:
// its text on the lines below, indented deeper than the key's line at
// `key`, or none.
std::optional<SecretValue> yaml_block(std::string_view text, std::size_t key, std::size_t at) {
  if (at >= text.size() || (text[at] != '|' && text[at] != '>')) return std::nullopt;
  std::size_t i = at + 1;
  for (int modifiers = 0; modifiers < 2 && i < text.size(); ++modifiers, ++i)  // chomping, indentation
    if (text[i] != '-' && text[i] != '+' && !(text[i] >= '1' && text[i] <= '9')) break;
  i = skip_blanks(text, i);
  if (i < text.size() && text[i] == '#') i = line_end(text, i);  // a comment
  if (i < text.size() && text[i] != '\n' && text[i] != '\r') return std::nullopt;
  return indented_lines(text, key, next_line(text, i));
}

// A quoted value on the line below its key ("{"password":⏎  "x"}", as
// wrapped JSON writes it): where its quote begins, or none.
std::optional<std::size_t> quote_on_next_line(std::string_view text, std::size_t at) {
  if (at >= text.size() || (text[at] != '\n' && text[at] != '\r')) return std::nullopt;
  const std::size_t quote = skip_blanks(text, next_line(text, at));
  if (quote >= text.size() || !is_quote(text[quote])) return std::nullopt;
  return quote;
}

bool is_line_break(std::string_view text, std::size_t at) {
  return at < text.size() && (text[at] == '\n' || text[at] == '\r');
}

// The separator between a key and its value at `at`, also percent-encoded
// ("%3D"): its byte length, or 0.
std::size_t key_separator_length(std::string_view text, std::size_t at) {
  if (const std::size_t separator = separator_length(text, at)) return separator;
  const char decoded = percent_decoded_at(text, at);
  return decoded == ':' || decoded == '=' ? 3 : 0;
}

constexpr std::size_t kLabelWords = 3;

// The words of a label and where its last one ends.
struct Label {
  std::vector<std::string_view> words;
  std::size_t end;
};

// The label of two or three words before a separator that begins with the
// name from `at` to `first_end` ("Secret Access Key: x", "Пароль от почты:
// x"), or none. The words after the first are words of letters, so a secret
// after a blank is no part of a label ("password hunter2: x"); blanks between
// them may be percent- or form-encoded ("Secret%20Key%3Dx", "Secret+Key=x").
std::optional<Label> label_at(std::string_view text, std::size_t at, std::size_t first_end) {
  Label label{{text.substr(at, first_end - at)}, first_end};
  while (label.words.size() < kLabelWords) {
    const std::size_t word = skip_blanks(text, label.end, true);
    const std::size_t word_end = name_end(text, word);
    if (word == label.end || word_end == word || !is_word(text.substr(word, word_end - word))) return std::nullopt;
    label.words.push_back(text.substr(word, word_end - word));
    label.end = word_end;
    if (key_separator_length(text, skip_filler(text, word_end, true).end) != 0) return label;
  }
  return std::nullopt;
}

// Another key and its value begin at `at` ("user=alice", "reason: timeout",
// "пароль: x"): a name, then an equals sign or an arrow before a value, or a
// colon before a blank or the line's end. Not a credential's own padding
// ("QkF=") nor a user and password ("pl:hunter2").
bool starts_pair(std::string_view text, std::size_t at) {
  const std::size_t name = name_end(text, at);
  if (name == at) return false;
  const std::size_t separator = skip_blanks(text, name);
  const std::size_t length = separator_length(text, separator);
  if (length == 0) return false;
  const std::size_t after = separator + length;
  const std::string_view sign = text.substr(separator, length);
  if (sign == ":" || sign == "\uff1a")
    return after >= text.size() || blank_length(text, after) || is_line_break(text, after);
  return after < text.size() && text[after] != '=' && !is_white_space(code_point_at(text, after).code);
}

// A secret key that takes a value of its own begins at `at`: a secret label
// ("Session ID: x"), or a name that a separator follows, or a blank where a
// value after a blank counts ("PASSWORD hunter2").
bool starts_secret_key(std::string_view text, std::size_t at) {
  const std::size_t end = name_end(text, at);
  if (end == at) return false;
  if (const std::optional<Label> label = label_at(text, at, end)) return secret_label(label->words).has_value();
  const std::optional<SecretKey> key = secret_key(text.substr(at, end - at));
  if (!key) return false;
  return key_separator_length(text, skip_filler(text, end, true).end) != 0 ||
         (key->word->value_after_blank && skip_blanks(text, end) != end);
}

// Another key and its value, or a secret key, begin at `at`.
bool starts_key(std::string_view text, std::size_t at) { return starts_pair(text, at) || starts_secret_key(text, at); }

// The line after the line break at `at`, which ends the key's line at its
// separator, holds the value ("password:⏎hunter2", "token=⏎  abc"): where
// that value begins; none when the line is empty or holds another key and its
// value.
std::optional<std::size_t> value_on_next_line(std::string_view text, std::size_t at) {
  if (!is_line_break(text, at)) return std::nullopt;
  const std::size_t content = skip_blanks(text, next_line(text, at));
  if (content >= text.size() || is_line_break(text, content) || starts_key(text, content)) return std::nullopt;
  return content;
}

// An unquoted value on the lines below its key at `key`, after the line break
// at `at` ("token=⏎  abc", "secret:⏎  - a⏎  - b"): all of those indented
// deeper than the key's line, as a folded header or a YAML value runs on.
// A mapping nested under the key ("session:⏎  id: 5") is no value of it.
std::optional<SecretValue> value_on_next_lines(std::string_view text, std::size_t key, std::size_t at) {
  if (!value_on_next_line(text, at)) return std::nullopt;
  return indented_lines(text, key, next_line(text, at));
}

bool starts_sequence_item(std::string_view text, std::size_t at) {
  return text.substr(at).starts_with("-") && (at + 1 == text.size() || blank_length(text, at + 1) ||
                                              is_line_break(text, at + 1));
}

// A YAML sequence written as deep as its key, its items beginning at `at`
// ("secret:⏎- a⏎- b"): the lines of all its items.
std::optional<SecretValue> sequence_lines(std::string_view text, std::size_t at) {
  if (!starts_sequence_item(text, at)) return std::nullopt;
  const std::size_t indent = indent_of_line(text, at);
  SecretValue items{at, line_end(text, at)};
  for (std::size_t line = next_line(text, at); line < text.size(); line = next_line(text, line)) {
    const std::size_t item = skip_blanks(text, line);
    if (item - line != indent || !starts_sequence_item(text, item)) break;
    items.end = line_end(text, item);
  }
  while (text[items.end - 1] == ' ' || text[items.end - 1] == '\t') --items.end;
  return items;
}

// A scheme word from `begin` to `end` with a credential after it ("Token
// abc123", "Basic QkF...", "AWS4-HMAC-SHA256 x", "Token token x"): the word
// may be a scheme or the secret itself, so the value runs on to the
// credential's end. A credential may be letters alone ("Token abc"), so a
// word after the value goes with it ("token=abc def"); another key with its
// value does not ("user=alice", "ПАРОЛЕМ qwerty1", "Session ID: x"), nor a
// word that ties the phrase on ("password=hunter2 from 10.0.0.1"), which is
// never a credential.
std::size_t past_credential(std::string_view text, std::size_t begin, std::size_t end, bool encoded) {
  if (scheme_word_end(text, begin) != end) return end;
  const std::size_t credential = credential_after_scheme_word(text, begin, encoded);
  if (credential == 0 || is_linking_word(text.substr(credential, name_end(text, credential) - credential)) ||
      starts_key(text, credential))
    return end;
  const std::size_t credential_end = plain_value_end(text, credential, encoded);
  return credential_end == credential ? end : credential_end;
}

// The value after the separator of `key` (which begins at `key_begin`) ending at `at`.
std::optional<SecretValue> value_after_separator(std::string_view text, std::size_t key_begin, std::size_t at,
                                                 const SecretWord& key, bool encoded) {
  Filler after = skip_filler(text, at, encoded);
  if (const std::optional<SecretValue> block = yaml_block(text, key_begin, after.end)) return block;
  if (const std::optional<std::size_t> quote = quote_on_next_line(text, after.end)) {
    after = skip_filler(text, *quote, encoded);
  } else if (const std::optional<SecretValue> lines = value_on_next_lines(text, key_begin, after.end)) {
    return lines;
  } else if (const std::optional<std::size_t> line = value_on_next_line(text, after.end)) {
    if (const std::optional<SecretValue> items = sequence_lines(text, *line)) return items;
    after = skip_filler(text, *line, encoded);
  }
  if (const std::size_t value = skip_connectors(text, after.end); value != after.end)
    after = skip_filler(text, value, encoded);
  std::size_t i = after.end;
  encoded = encoded || after.encoded;
  std::size_t scheme = bearer_length(text, i, encoded);  // "Bearer" before any key's value
  if (scheme == 0 && key.scheme) scheme = scheme_length(text, i, encoded);  // any scheme before an authorization's
  i += scheme;
  const bool auth_params = key.scheme && starts_auth_param(text, i);
  if (i < text.size() && (text[i] == '[' || text[i] == '{')) {  // a list or an object: all of it goes
    const std::optional<std::size_t> closing = bracketed_value_end(text, i);
    const std::size_t end = closing ? *closing : line_end(text, i);
    if (end == i + 1) return std::nullopt;
    return SecretValue{i + 1, end};
  }
  std::size_t end = plain_value_end(text, i, encoded);
  if (after.quote && after.escaped) {
    if (std::optional<std::size_t> closing = escaped_quoted_value_end(text, i, after.quote, after.backslashes))
      end = *closing;
  } else if (after.quote && !after.encoded_quote) {
    if (std::optional<std::size_t> closing = quoted_value_end(text, i, after.quote)) end = *closing;
  } else if ((key.whole_line || auth_params) && !after.quote) {
    end = line_end(text, i);  // a cookie header or parameters: every pair up to the line's end
    while (end > i && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  }
  if (end == i) return std::nullopt;
  if (!after.quote || after.encoded_quote) end = past_credential(text, i, end, encoded);
  return SecretValue{i, end, scheme != 0};
}

// A value after only blanks ("password hunter2") or after a run of other
// characters between blanks ("password — hunter2"), or none.
std::optional<SecretValue> secret_after_blank(std::string_view text, std::size_t key_end) {
  std::size_t i = skip_blanks(text, key_end);
  if (i == key_end) return std::nullopt;
  i = skip_connectors(text, i);
  const std::size_t end = plain_value_end(text, i, false);
  if (end == i || is_word(text.substr(i, end - i))) return std::nullopt;
  return SecretValue{i, end};
}

// The value after the key whose name runs from `at` to `name_end`, or none.
std::optional<SecretValue> value_after_key(std::string_view text, std::size_t at, std::size_t name_end,
                                           const SecretWord& key) {
  const Filler before = skip_filler(text, name_end, true);
  const std::size_t separator = key_separator_length(text, before.end);
  if (separator == 0) return key.value_after_blank ? secret_after_blank(text, name_end) : std::nullopt;
  const bool encoded = before.encoded || text[before.end] == '%';
  return value_after_separator(text, at, before.end + separator, key, encoded);
}

// Words that report a state, never are a secret.
constexpr auto kStateWords = std::to_array<std::string_view>({
    "ok",       "yes",      "no",       "true",     "false",    "none",     "null",      "empty",    "set",
    "unset",    "valid",    "invalid",  "expired",  "revoked",  "missing",  "sent",      "saved",    "stored",
    "changed",  "reset",    "cleared",  "accepted", "rejected", "refused",  "denied",    "failed",   "closed",
    "open",     "active",   "enabled",  "disabled", "required", "pending",  "unknown",   "да",       "нет",
    "пусто",    "истёк",    "истек",    "изменён",  "изменен",  "сохранён", "сохранен",  "сброшен",  "отправлен",
    "принят",   "отклонён", "отклонен", "неверный", "неизвестно"});

// A value that reports a state rather than holds a secret: a state word
// ("expired", "да") or an error code ("E_TOKEN_EXPIRED").
bool reports_state(std::string_view value) {
  return is_error_code(value) || std::ranges::find(kStateWords, lower_text(value)) != kStateWords.end();
}

// The secret after `key`, whose name or label runs from `at` to `name_end`,
// or none: none when a number after a plural counts ("tokens: 5") or the
// value reports a state ("token: expired"), unless a scheme stood before it.
std::optional<SecretValue> secret_after_key(std::string_view text, std::size_t at, std::size_t name_end,
                                            const SecretKey& key) {
  const std::optional<SecretValue> value = value_after_key(text, at, name_end, *key.word);
  if (!value) return std::nullopt;
  const std::string_view shown = text.substr(value->begin, value->end - value->begin);
  if ((key.counts && std::ranges::all_of(shown, is_digit)) || (!value->after_scheme && reports_state(shown)))
    return std::nullopt;
  return value;
}

// The secret after the name from `at` to `name_end`; where the words after it
// make a label, that label alone decides ("password policy: 8" holds none).
std::optional<SecretValue> secret_after_label(std::string_view text, std::size_t at, std::size_t name_end) {
  if (const std::optional<Label> label = label_at(text, at, name_end)) {
    const std::optional<SecretKey> key = secret_label(label->words);
    return key ? secret_after_key(text, at, label->end, *key) : std::nullopt;
  }
  const std::optional<SecretKey> key = secret_key(text.substr(at, name_end - at));
  return key ? secret_after_key(text, at, name_end, *key) : std::nullopt;
}

// One character of a URL with its percent escape decoded: what it stands for
// (white space as ' ', any other character outside ASCII as '\0') and its length.
std::pair<char, std::size_t> url_character_at(std::string_view text, std::size_t at) {
  if (const char decoded = percent_decoded_at(text, at)) return {decoded, 3};
  const CodePoint point = code_point_at(text, at);
  if (is_white_space(point.code)) return {' ', point.length};
  return {point.code < 0x80 ? static_cast<char>(point.code) : '\0', point.length};
}

// A scheme's "://" ends at `at`: written plainly, with its slashes escaped
// (JSON) or percent-encoded.
bool follows_scheme(std::string_view text, std::size_t at) {
  const std::string_view before = text.substr(0, at);
  if (before.ends_with("://") || before.ends_with(":\\/\\/")) return true;
  constexpr std::string_view kEncoded = "%3a%2f%2f";
  return before.size() >= kEncoded.size() &&
         std::ranges::equal(before.substr(before.size() - kEncoded.size()), kEncoded,
                            [](char a, char b) { return ascii_lower(a) == b; });
}

// The user part of a URL ("https://user:password@host") becomes "<redacted>",
// also where the URL is escaped or percent-encoded; so does a user and password
// in front of a host without a scheme ("user:password@proxy:3128", as proxy
// settings take it). The user part ends at the last at sign before the host:
// the password may hold one of its own ("p@ss", "p%40ss"), and after a
// scheme also a slash, a question mark or a number sign ("p/ss"), which end
// no path while what follows the colon is no port.
std::string redact_userinfo(std::string_view text) {
  constexpr std::string_view kUrlDelimiters = "@/?#\"'<>\\ ";
  constexpr std::string_view kPathStarts = "/?#";
  constexpr std::string_view kPairDelimiters = "=&,;([{|";  // before a user part without a scheme
  std::string out;
  std::size_t copied = 0;
  std::size_t segment = 0;  // after the last URL delimiter
  std::size_t part = 0;     // after the last delimiter of either kind
  bool colon = false;       // a colon after something since `part`
  std::size_t password = std::string_view::npos;  // where a password or port after a scheme begins
  struct UserPart {
    std::size_t begin, end;
    bool scheme;
  };
  std::optional<UserPart> user;  // found, and not yet written: a later at sign may end it
  const auto write_user = [&] {
    if (!user) return;
    out.append(text.substr(copied, user->begin - copied));
    out += "<redacted>";
    copied = user->end;
    user.reset();
  };
  for (std::size_t at = 0; at < text.size();) {
    const auto [c, length] = url_character_at(text, at);
    const std::size_t host = at + length;
    const bool host_follows = host < text.size() && (is_ascii_letter(text[host]) || is_digit(text[host]) || text[host] == '[');
    const bool in_password = password != std::string_view::npos && kPathStarts.find(c) != std::string_view::npos &&
                             !std::ranges::all_of(text.substr(password, at - password), is_digit);
    const bool url_delimiter = kUrlDelimiters.find(c) != std::string_view::npos && !in_password;
    if (c == '@' && user) {
      if (host_follows) {  // the at sign so far was the password's own
        user->end = at;
        at += length;
        continue;
      }
      write_user();
    } else if (c == '@') {
      const bool scheme = follows_scheme(text, segment);
      const std::size_t begin = scheme ? segment : part;
      if (begin < at && (scheme || (colon && host_follows))) user = UserPart{begin, at, scheme};
    } else if (user && (url_delimiter || (!user->scheme && kPairDelimiters.find(c) != std::string_view::npos))) {
      write_user();
    }
    if (url_delimiter) {
      segment = part = at + length;
      colon = false;
      password = std::string_view::npos;
    } else if (kPairDelimiters.find(c) != std::string_view::npos) {
      part = at + length;
      colon = false;
    } else if (c == ':' && at > part) {
      colon = true;
      if (password == std::string_view::npos && follows_scheme(text, segment)) password = at + length;
    }
    at += length;
  }
  write_user();
  out.append(text.substr(copied));
  return out;
}

// "Bearer" with no key before it ("sent Bearer abc123", "Bearer Bearer x"):
// the credential after it, or none when a word that ties the phrase on
// follows ("the bearer of").
std::optional<SecretValue> credential_after_bearer(std::string_view text, std::size_t at) {
  const std::size_t bearer = bearer_length(text, at, false);
  if (bearer == 0) return std::nullopt;
  const std::size_t begin = at + bearer;
  const std::size_t end = plain_value_end(text, begin, false);
  if (end == begin || is_linking_word(text.substr(begin, end - begin))) return std::nullopt;
  return SecretValue{begin, end, true};
}

std::string redact_secret_values(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = name_end(text, at);
    if (end == at) {
      const std::size_t length = character_length(text, at);
      out.append(text.substr(at, length));
      at += length;
      continue;
    }
    std::optional<SecretValue> secret = secret_after_label(text, at, end);
    if (!secret) secret = credential_after_bearer(text, at);
    if (secret) {
      out.append(text.substr(at, secret->begin - at));
      out += "<redacted>";
      at = secret->end;
    } else {
      out.append(text.substr(at, end - at));
      at = end;
    }
  }
  return out;
}

bool is_token_character(char c) {
  return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '=' || c == '_';
}

bool is_base64url_character(char c) { return is_ascii_letter(c) || is_digit(c) || c == '-' || c == '_'; }

std::size_t base64url_run_end(std::string_view text, std::size_t at) {
  while (at < text.size() && is_base64url_character(text[at])) ++at;
  return at;
}

// Where a JSON web token starting at `at` ends, or none: a header that
// begins "eyJ" (an encoded JSON object), a payload and a signature (empty
// when unsigned), joined by full stops; the further parts of an encrypted one
// go with it. Its parts may each be shorter than a long token.
std::optional<std::size_t> jwt_end(std::string_view text, std::size_t at) {
  if (!text.substr(at).starts_with("eyJ")) return std::nullopt;
  if (at > 0 && (is_token_character(text[at - 1]) || text[at - 1] == '.')) return std::nullopt;
  std::size_t end = base64url_run_end(text, at);
  if (end >= text.size() || text[end] != '.') return std::nullopt;
  const std::size_t payload_end = base64url_run_end(text, end + 1);
  if (payload_end == end + 1 || payload_end >= text.size() || text[payload_end] != '.') return std::nullopt;
  end = base64url_run_end(text, payload_end + 1);
  while (end + 1 < text.size() && text[end] == '.' && is_base64url_character(text[end + 1]))
    end = base64url_run_end(text, end + 1);
  return end;
}

std::string redact_jwts(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    if (const std::optional<std::size_t> end = jwt_end(text, at)) {
      out += "<token>";
      at = *end;
    } else {
      out += text[at++];
    }
  }
  return out;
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

// An IPv6 address: eight groups of 1 to 4 hex digits, one "::" standing for
// one or more zero groups, the last two groups possibly written as IPv4.
// Its 16 bytes, or none.
std::optional<std::array<unsigned char, 16>> parse_ipv6(std::string_view text) {
  std::array<unsigned char, 16> bytes{};
  std::vector<unsigned> head, tail;
  std::vector<unsigned>* groups = &head;
  bool elided = false;
  std::size_t at = 0;
  if (text.starts_with("::")) {
    elided = true;
    groups = &tail;
    at = 2;
    if (text.size() == 2) return bytes;
  }
  while (at < text.size()) {
    std::size_t end = at;
    while (end < text.size() && text[end] != ':') ++end;
    const std::string_view group = text.substr(at, end - at);
    if (group.find('.') != std::string_view::npos) {  // IPv4 at the end
      if (end != text.size() || !is_ipv4(group)) return std::nullopt;
      unsigned parts[4];
      std::size_t from = 0;
      for (unsigned& part : parts) {
        const std::size_t dot = std::min(group.find('.', from), group.size());
        part = static_cast<unsigned>(std::stoi(std::string(group.substr(from, dot - from))));
        from = dot + 1;
      }
      groups->push_back(parts[0] << 8 | parts[1]);
      groups->push_back(parts[2] << 8 | parts[3]);
      break;
    }
    if (group.empty() || group.size() > 4 || !std::ranges::all_of(group, is_hex_digit)) return std::nullopt;
    groups->push_back(static_cast<unsigned>(std::stoul(std::string(group), nullptr, 16)));
    if (end == text.size()) break;
    if (end + 1 < text.size() && text[end + 1] == ':') {
      if (elided) return std::nullopt;
      elided = true;
      groups = &tail;
      at = end + 2;
      if (at == text.size()) break;
    } else {
      at = end + 1;
      if (at == text.size()) return std::nullopt;  // a single colon at the end
    }
  }
  const std::size_t count = head.size() + tail.size();
  if (elided ? count > 7 : count != 8) return std::nullopt;
  for (std::size_t i = 0; i < head.size(); ++i) {
    bytes[2 * i] = static_cast<unsigned char>(head[i] >> 8);
    bytes[2 * i + 1] = static_cast<unsigned char>(head[i]);
  }
  for (std::size_t i = 0; i < tail.size(); ++i) {
    const std::size_t slot = 8 - tail.size() + i;
    bytes[2 * slot] = static_cast<unsigned char>(tail[i] >> 8);
    bytes[2 * slot + 1] = static_cast<unsigned char>(tail[i]);
  }
  return bytes;
}

// The loopback and unspecified addresses stay, as in IPv4 (also written as
// IPv4-mapped addresses).
bool is_kept_ipv6(const std::array<unsigned char, 16>& bytes) {
  const bool zero_head = std::all_of(bytes.begin(), bytes.begin() + 10, [](unsigned char b) { return b == 0; });
  if (zero_head && bytes[10] == 0 && bytes[11] == 0 && bytes[12] == 0 && bytes[13] == 0 && bytes[14] == 0)
    return bytes[15] <= 1;  // :: and ::1
  if (zero_head && bytes[10] == 0xff && bytes[11] == 0xff)
    return bytes[12] == 127 || (bytes[12] == 0 && bytes[13] == 0 && bytes[14] == 0 && bytes[15] == 0);
  return false;
}

bool is_word_character(char c) { return is_ascii_letter(c) || is_digit(c) || c == '_'; }

std::string redact_ipv6(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    const bool starts = (is_hex_digit(c) || c == ':') &&
                        (at == 0 || (!is_word_character(text[at - 1]) && text[at - 1] != ':' && text[at - 1] != '.'));
    if (!starts) {
      out += text[at++];
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && (is_hex_digit(text[end]) || text[end] == ':' || text[end] == '.')) ++end;
    std::size_t address_end = end;
    while (address_end > at && text[address_end - 1] == '.') --address_end;  // a full stop after it
    if (address_end - at >= 2 && text[address_end - 1] == ':' && text[address_end - 2] != ':') --address_end;
    const std::string_view candidate = text.substr(at, address_end - at);
    const bool whole_word = end == text.size() || !is_word_character(text[end]);
    const auto bytes = whole_word && std::ranges::count(candidate, ':') >= 2 ? parse_ipv6(candidate) : std::nullopt;
    if (!bytes) {
      out.append(text.substr(at, end - at));
      at = end;
      continue;
    }
    std::size_t zone_end = address_end;  // a zone ("%eth0") goes with its address
    if (zone_end < text.size() && text[zone_end] == '%') {
      std::size_t z = zone_end + 1;
      while (z < text.size() && (is_word_character(text[z]) || text[z] == '-' || text[z] == '.')) ++z;
      if (z > zone_end + 1) zone_end = z;
    }
    out += is_kept_ipv6(*bytes) ? std::string(text.substr(at, zone_end - at)) : std::string("<ip>");
    at = zone_end;
  }
  return out;
}

// A member whose key is secret keeps no text in its value, however nested,
// but a state ("expired").
Json redact_secret_member(const Json& value) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    return text.empty() || reports_state(text) ? value : Json("<redacted>");
  }
  if (!value.is_structured()) return value;
  Json copy = value;
  for (Json& element : copy) element = redact_secret_member(element);
  return copy;
}

// A member's key is read as a label before a separator is in text: its last
// words, up to three, make a key when any run of them that ends the key does
// ("Secret Access Key", "Password for account"; not "password policy").
std::optional<SecretKey> secret_member_key(std::string_view key) {
  std::vector<std::string_view> words;
  for (std::size_t at = skip_blanks(key, 0); at < key.size();) {
    std::size_t end = at;
    while (end < key.size() && !blank_length(key, end)) end += character_length(key, end);
    words.push_back(key.substr(at, end - at));
    at = skip_blanks(key, end);
  }
  for (std::size_t first = words.size() > kLabelWords ? words.size() - kLabelWords : 0; first < words.size(); ++first) {
    const std::vector<std::string_view> label(words.begin() + static_cast<std::ptrdiff_t>(first), words.end());
    if (const std::optional<SecretKey> found = label.size() == 1 ? secret_key(label[0]) : secret_label(label))
      return found;
  }
  return std::nullopt;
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
  // Secrets first: a user name replaced inside one ("https://<user>:pw@host")
  // would hide the secret's shape from the rules below.
  out = redact_secret_values(redact_userinfo(out));
  for (std::string home : longest_first(redactor.homes)) {
    if (home.size() <= 2) continue;
    while (home.starts_with(kVerbatimPrefix)) home.erase(0, kVerbatimPrefix.size());
    for (const std::string& form : {home, replace_all_of(home, '\\', "/"), replace_all_of(home, '\\', "\\\\")})
      out = replace_ignore_case(out, form, "%USERPROFILE%");
  }
  for (const std::string& user : longest_first(redactor.users))
    if (code_points(user).size() >= 2) out = replace_ignore_case(out, user, "<user>");

  return redact_ipv4(redact_ipv6(redact_long_tokens(redact_jwts(out))));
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
    redacted[redact_report_text(key, redactor)] =
        secret_member_key(key) ? redact_json_value(redact_secret_member(*member), redactor) : redact_json_value(*member, redactor);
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
