/*
 * Judges whether a page address may be opened and hands an accepted one to the desktop.
 * allowed_store_address does the judging: checks on the raw text come first, then the exact FAQ
 * text, then parse_https_url and a comparison of the parsed parts. The other two functions rest on
 * its answer, and open_store_url opens the rebuilt address it returns, not the caller's text.
 */
#include "archive/link_allow_list.h"

#include <algorithm>
#include <array>

#include "archive/link_url.h"
#include "core/text.h"
#include "platform/desktop.h"

namespace orvane {
namespace {

constexpr std::size_t kMaxUrlBytes = 8192;

constexpr std::array<std::string_view, 7> kSitePages = {
    "/rank.html",         "/discord.html",      "/legal/terms.html",    "/legal/offer.html",
    "/legal/consent.html", "/legal/privacy.html", "/legal/licenses.html",
};

// Controls (C0, DEL, C1), Unicode white space and the backslash: refused
// anywhere in the text, before any parsing.
bool has_refused_character(std::string_view url) {
  auto code_points = decode_utf8(url);
  if (!code_points) return true;
  return std::ranges::any_of(*code_points, [](char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || is_unicode_white_space(c) || c == U'\\';
  });
}

}  // namespace

std::optional<std::string> allowed_store_address(std::string_view url, const ProductSettings& product) {
  if (url.size() > kMaxUrlBytes || has_refused_character(url)) return std::nullopt;
  const std::string faq = "https://" + product.product_host + "/#faq";
  // This must come before the parsed checks, which refuse a fragment and so would refuse this
  // address too.
  if (url == faq) return faq;

  auto parsed = parse_https_url(url);
  if (!parsed) return std::nullopt;
  if (!parsed->username.empty() || !parsed->password.empty() || parsed->fragment) return std::nullopt;
  if (parsed->port) return std::nullopt;  // only the default port of https, 443
  // The parser gives the host in lower case and the comparison is exact, so the configured hosts
  // must be lower case too; a subdomain does not match unless it is listed itself.
  const bool payment = std::ranges::find(product.payment_hosts, parsed->host) != product.payment_hosts.end();
  const bool site_page = parsed->host == product.product_host && !parsed->query &&
                         std::ranges::find(kSitePages, parsed->path) != kSitePages.end();
  if (!payment && !site_page) return std::nullopt;
  return parsed->href();
}

bool is_allowed_store_url(std::string_view url, const ProductSettings& product) {
  return allowed_store_address(url, product).has_value();
}

Status open_store_url(const Context& ctx, const std::string& url) {
  const std::optional<std::string> address = allowed_store_address(url, ctx.product);
  if (!address) return fail(std::string(kLinkRefused));
  if (!ctx.desktop || !ctx.desktop->open_url(*address)) return fail(std::string(kBrowserNotOpened));
  return {};
}

}  // namespace orvane
