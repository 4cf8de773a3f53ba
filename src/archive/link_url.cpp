/*
 * Splits an absolute https address into normalised parts and joins them again. parse_https_url
 * works from left to right through scheme, authority, path, query and fragment, taking each piece
 * off the front of a shrinking view. The host goes through parse_domain, which decodes before it
 * checks, while the other text parts are percent-encoded as they are stored. href only joins, so
 * it relies on the parts being encoded already. The first step that fails ends the parse with its
 * UrlRefusal.
 */
#include "archive/link_url.h"

#include <vector>

#include "core/text.h"

namespace orvane {
namespace {

using Parsed = std::expected<HttpsUrl, UrlRefusal>;

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The digit must have passed is_ascii_hex. Setting bit 0x20 lower-cases a letter, so 'F' becomes
// 'f' and gives 15.
int hex_value(char c) { return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// The standard's percent-encode sets, each on top of the C0 control set
// (controls and everything above U+007E, so every byte of a non-ASCII character).
enum class EncodeSet { fragment, special_query, path, userinfo };

// No set holds "%", so an escape already in the text stays as it is: "%20" does not become
// "%2520".
bool must_encode(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  std::string_view extra;
  switch (set) {
    case EncodeSet::fragment: extra = " \"<>`"; break;
    case EncodeSet::special_query: extra = " \"#<>'"; break;
    case EncodeSet::path: extra = " \"#<>?`{}"; break;
    case EncodeSet::userinfo: extra = " \"#<>?`{}/:;=@[\\]^|"; break;
  }
  return extra.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string percent_encode(std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (!must_encode(c, set)) {
      out += ch;
      continue;
    }
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

// "%" and two hexadecimal digits become that byte; any other "%" stays.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // i + 2 must still lie in the text, so a cut-off "%4" at the end is copied. Decoding is a
    // single pass: "%2541" gives "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) && is_ascii_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Characters the standard's parser strips, skips or reads as "/": outside the subset.
bool has_unmodelled_character(std::string_view text) {
  if (!is_valid_utf8(text)) return true;
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '\\') return true;
  return false;
}

bool is_forbidden_domain_character(char c) {
  return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F ||
         std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

// Gives at least one label, the empty one for empty text, which lets ends_in_a_number call back()
// unchecked. "a.b." gives "a", "b" and "". The labels are views into `domain`, so its text must
// stay unchanged while they are in use.
std::vector<std::string_view> split_labels(std::string_view domain) {
  std::vector<std::string_view> labels;
  for (;;) {
    std::size_t dot = domain.find('.');
    labels.push_back(domain.substr(0, dot));
    if (dot == std::string_view::npos) return labels;
    domain.remove_prefix(dot + 1);
  }
}

// The standard's "ends in a number": the host would be parsed as IPv4.
bool ends_in_a_number(std::vector<std::string_view> labels) {
  // One trailing dot is ignored, so "1.2.3.4." is judged by "4".
  if (labels.back().empty()) {
    if (labels.size() == 1) return false;
    labels.pop_back();
  }
  std::string_view last = labels.back();
  auto all = [](std::string_view text, bool (*test)(char)) {
    for (char c : text)
      if (!test(c)) return false;
    return true;
  };
  if (!last.empty() && all(last, is_ascii_digit)) return true;
  // A bare "0x" counts as a number as well, since `all` is true for the empty rest.
  return last.size() >= 2 && last[0] == '0' && (last[1] | 0x20) == 'x' && all(last.substr(2), is_ascii_hex);
}

std::expected<std::string, UrlRefusal> parse_domain(std::string_view text) {
  // Decoding comes first so that the checks below see the real bytes: "ex%61mple.COM" ends up as
  // "example.com", and a "%2F" turns into "/" and is refused.
  std::string domain = percent_decode(text);
  for (char c : domain)
    if (static_cast<unsigned char>(c) >= 0x80) return std::unexpected(UrlRefusal::not_modelled);  // IDNA mapping
  // For ASCII, the IDNA mapping only lower-cases.
  domain = ascii_lower(domain);
  for (char c : domain)
    if (is_forbidden_domain_character(c)) return std::unexpected(UrlRefusal::not_a_url);
  auto labels = split_labels(domain);
  // The text is lower-case by now, so "XN--" is caught too.
  for (std::string_view label : labels)
    if (label.starts_with("xn--")) return std::unexpected(UrlRefusal::not_modelled);  // Punycode
  if (ends_in_a_number(labels)) return std::unexpected(UrlRefusal::not_modelled);  // IPv4
  return domain;
}

// The digits after ":" as a port number, none when they are not one. No
// digits at all stand for the default port.
std::optional<unsigned> parse_port(std::string_view digits) {
  unsigned value = 0;
  for (char c : digits) {
    if (!is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Testing after each digit keeps `value` far from overflow however many digits follow. Leading
    // zeros count for nothing: "00443" gives 443.
    if (value > 65535) return std::nullopt;
  }
  return digits.empty() ? 443 : value;
}

bool is_single_dot(std::string_view segment) { return segment == "." || equals_ignoring_ascii_case(segment, "%2e"); }

bool is_double_dot(std::string_view segment) {
  return segment == ".." || equals_ignoring_ascii_case(segment, ".%2e") ||
         equals_ignoring_ascii_case(segment, "%2e.") || equals_ignoring_ascii_case(segment, "%2e%2e");
}

// The path state: `rest` is what follows the authority, up to "?" or "#".
// Returns where the path ended.
std::size_t parse_path(std::string_view rest, std::string& path) {
  std::vector<std::string> segments;
  std::string segment;
  std::size_t i = rest.starts_with('/') ? 1 : 0;
  for (;; ++i) {
    char c = i < rest.size() ? rest[i] : '\0';
    bool ends = i >= rest.size() || c == '?' || c == '#';
    if (!ends && c != '/') {
      segment += percent_encode(rest.substr(i, 1), EncodeSet::path);
      continue;
    }
    // The segment is compared in encoded form, which works because neither "." nor "%" is ever
    // encoded. "/a/../b" gives "/b", and "/../a" gives "/a" since there is nothing left to drop.
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end leaves an empty last segment, so "/a/.." becomes "/" and
      // "/a/b/.." becomes "/a/".
      if (ends) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (ends) segments.emplace_back();
    } else {
      // An empty `rest` also ends here with one empty segment, which makes the path "/".
      segments.push_back(segment);
    }
    segment.clear();
    if (ends) break;
  }
  for (const std::string& s : segments) path += "/" + s;
  return i;
}

}  // namespace

std::string HttpsUrl::href() const {
  std::string out = "https://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += "@";
  }
  out += host;
  if (port) out += ":" + std::to_string(*port);
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

Parsed parse_https_url(std::string_view text) {
  if (has_unmodelled_character(text)) return std::unexpected(UrlRefusal::not_modelled);

  // Scheme: a letter, then letters, digits, "+", "-", ".", up to ":".
  if (text.empty() || !is_ascii_alpha(text[0])) return std::unexpected(UrlRefusal::not_a_url);
  std::size_t colon = 1;
  while (colon < text.size() && (is_ascii_alpha(text[colon]) || is_ascii_digit(text[colon]) ||
                                 text[colon] == '+' || text[colon] == '-' || text[colon] == '.'))
    ++colon;
  if (colon == text.size() || text[colon] != ':') return std::unexpected(UrlRefusal::not_a_url);
  if (!equals_ignoring_ascii_case(text.substr(0, colon), "https")) return std::unexpected(UrlRefusal::other_scheme);
  std::string_view rest = text.substr(colon + 1);

  // A special scheme skips any number of slashes before the authority,
  // "https:host" and "https:////host" included.
  while (rest.starts_with('/')) rest.remove_prefix(1);
  std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, authority_end);
  rest.remove_prefix(authority_end);

  HttpsUrl url;
  // Credentials: up to the last "@"; the first ":" in them starts the password.
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    // With "a@b:c:d@host" the credentials are "a@b:c:d": the user name becomes "a%40b" and the
    // password "c%3Ad".
    std::string_view credentials = authority.substr(0, at);
    std::size_t split = credentials.find(':');
    url.username = percent_encode(credentials.substr(0, split), EncodeSet::userinfo);
    if (split != std::string_view::npos)
      url.password = percent_encode(credentials.substr(split + 1), EncodeSet::userinfo);
    authority.remove_prefix(at + 1);
  }
  if (authority.starts_with('[')) return std::unexpected(UrlRefusal::not_modelled);  // IPv6
  // The split happens before the host is decoded, so an encoded colon cannot start a port;
  // parse_domain refuses it.
  std::size_t port_colon = authority.find(':');
  std::string_view host = authority.substr(0, port_colon);
  if (host.empty()) return std::unexpected(UrlRefusal::not_a_url);
  auto domain = parse_domain(host);
  if (!domain) return std::unexpected(domain.error());
  url.host = std::move(*domain);
  if (port_colon != std::string_view::npos) {
    auto port = parse_port(authority.substr(port_colon + 1));
    if (!port) return std::unexpected(UrlRefusal::not_a_url);
    // 443 is left out, so an address with ":443" and one without it give the same href().
    if (*port != 443) url.port = static_cast<std::uint16_t>(*port);
  }

  rest.remove_prefix(parse_path(rest, url.path));
  if (rest.starts_with('?')) {
    std::size_t end = std::min(rest.find('#'), rest.size());
    // For "?a=1#x" the "#" is at 4, so the three characters after "?" are taken.
    url.query = percent_encode(rest.substr(1, end - 1), EncodeSet::special_query);
    rest.remove_prefix(end);
  }
  if (rest.starts_with('#')) url.fragment = percent_encode(rest.substr(1), EncodeSet::fragment);
  return url;
}

}  // namespace orvane
