#pragma once
// Install attribution: the installer may leave a short code in
// attribution.pending beside the executable. The launcher never sends it; it
// only hands it to the page (for the account registration) and deletes it
// when the page says it was used.
#include <optional>
#include <string>

#include "core/context.h"

namespace orvane {

// The 8-character code (Crockford base32, upper case), or none: analytics
// switched off, no file, more than 64 bytes, not UTF-8, or not a code once
// trimmed of white space and upper-cased. The file stays in every case.
std::optional<std::string> attribution_pending(const Context& ctx);

// Deletes the file; every failure is ignored. Not tied to the analytics switch.
void attribution_clear(const Context& ctx);

}  // namespace orvane
