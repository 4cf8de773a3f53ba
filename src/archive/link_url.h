#pragma once
// The part of the WHATWG URL Standard that the link allow-list depends on:
// parsing an absolute URL (no base) whose scheme is https, into the parts the
// standard's parser normalises (lower-case scheme and host, default port
// dropped, dot segments resolved, percent-encoding added where the standard
// adds it).
//
// What the subset does not model is refused, never guessed at: hosts that are
// not plain ASCII after percent-decoding (IDNA mapping), "xn--" labels
// (Punycode), IPv4 and IPv6 hosts, and text holding a character the standard's
// parser would strip or skip (controls, space, DEL) or read as a slash (the
// backslash). The allow-list refuses all of these before parsing anyway.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

struct HttpsUrl {
  std::string username;                // percent-encoded as the standard does
  std::string password;
  std::string host;                    // lower-case ASCII domain
  std::optional<std::uint16_t> port;   // none: the scheme's default, 443
  std::string path;                    // "/" and up, dot segments resolved
  std::optional<std::string> query;    // after "?", which may stand alone ("")
  std::optional<std::string> fragment; // after "#", which may stand alone ("")

  // The standard's serialisation (what a browser's URL.href shows).
  std::string href() const;
};

enum class UrlRefusal {
  not_a_url,     // the standard's parser fails on the text
  other_scheme,  // a URL, or possibly one, of a scheme other than https
  not_modelled,  // outside the modelled subset (see above)
};

std::expected<HttpsUrl, UrlRefusal> parse_https_url(std::string_view text);

}  // namespace orvane
