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

bool is_allowed_store_url(std::string_view url, const ProductSettings& product) {
  if (url.size() > kMaxUrlBytes || has_refused_character(url)) return false;
  if (url == "https://" + product.product_host + "/#faq") return true;

  auto parsed = parse_https_url(url);
  if (!parsed) return false;
  if (!parsed->username.empty() || !parsed->password.empty() || parsed->fragment) return false;
  if (parsed->port) return false;  // only the default port of https, 443
  if (std::ranges::find(product.payment_hosts, parsed->host) != product.payment_hosts.end()) return true;
  return parsed->host == product.product_host && !parsed->query &&
         std::ranges::find(kSitePages, parsed->path) != kSitePages.end();
}

Status open_store_url(const Context& ctx, const std::string& url) {
  if (!is_allowed_store_url(url, ctx.product)) return fail(std::string(kLinkRefused));
  if (!ctx.desktop || !ctx.desktop->open_url(url)) return fail(std::string(kBrowserNotOpened));
  return {};
}

}  // namespace orvane
