#pragma once
// The outside pages the front end may open in the user's browser: the product
// site's FAQ address, seven fixed pages of the product site and any page of
// the three payment providers. Everything else is refused with one text.
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/result.h"

namespace orvane {

inline constexpr std::string_view kLinkRefused = "payment URL refused";
inline constexpr std::string_view kBrowserNotOpened = "browser could not be opened";

// Whether `url` is on the allow-list built from the product and payment hosts
// of `product`. The URL is compared by its parts as a browser parses it
// (lower-case scheme and host, default port dropped, dot segments resolved);
// the FAQ address only as its exact text.
bool is_allowed_store_url(std::string_view url, const ProductSettings& product);

// The address to open for an allowed `url`: the serialisation of what was
// judged (a browser's URL.href), so an opener that parses otherwise than the
// allow-list reads the same address; none when `url` is not allowed.
std::optional<std::string> allowed_store_address(std::string_view url, const ProductSettings& product);

// Opens allowed_store_address(url) in the user's default browser; never
// waits for the browser, only up to about a second for the opener's verdict
// (platform::Desktop::open_url), so it is called off the main loop. Errors:
// kLinkRefused, kBrowserNotOpened.
Status open_store_url(const Context& ctx, const std::string& url);

}  // namespace orvane
