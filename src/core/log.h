#pragma once
// launcher.log: one English line per important action, "<unix seconds> <message>\n",
// halved by line count once it grows past 256 KiB. Logging never fails for the
// caller: on any error the line is lost. The log is only ever a plain file:
// never written through a link, a FIFO there is refused without blocking, and
// a trim reads a bounded tail (invalid UTF-8 replaced, not dropped) and
// replaces the file atomically.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/context.h"

namespace orvane {

inline constexpr std::size_t kLogTrimThreshold = 262'144;

// Appends one line. Safe from any thread: lines arrive whole and a trim never
// drops a line that another thread is appending.
void append_launcher_log(const Context& ctx, std::string_view message);

// The message with control characters (U+0000..U+001F, U+007F..U+009F)
// removed, cut after 300 characters.
std::string clean_log_message(std::string_view message);

// The last `count` lines of the text joined with "\n" ("\r\n" counts as a line end).
std::string tail_lines(std::string_view text, std::size_t count);

}  // namespace orvane
