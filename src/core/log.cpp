#include "core/log.h"

#include <mutex>
#include <system_error>
#include <vector>

#include "core/boundary.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/text.h"

namespace orvane {
namespace {

// One writer at a time inside this process, so lines arrive whole and a trim
// never rewrites the file under another thread's append.
std::mutex log_mutex;

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// A trim reads no more than this much of the log's end, however large it grew.
constexpr std::size_t kTrimReadCap = 2 * kLogTrimThreshold;

// Halves the file by line count once it has grown past the threshold: the
// last lines (of at most kTrimReadCap bytes) replace the file atomically.
// Returns false when the log is not a plain file (a link, a FIFO) or the
// rewrite failed; the caller then drops its line.
bool trim_if_large(const fs::path& file) {
  std::error_code ec;
  fs::file_status status = fs::symlink_status(file, ec);
  if (status.type() == fs::file_type::not_found) return true;
  if (ec || status.type() != fs::file_type::regular) return false;
  auto size = fs::file_size(file, ec);
  if (ec || size <= kLogTrimThreshold) return !ec;
  auto tail = read_file_tail(file, kTrimReadCap);
  if (!tail) return false;
  std::string text = utf8_lossy(tail->bytes);
  if (tail->size > tail->bytes.size()) {  // the first line read is only the end of a line: drop it
    auto first_end = text.find('\n');
    text.erase(0, first_end == std::string::npos ? text.size() : first_end + 1);
  }
  std::size_t half = split_lines(text).size() / 2;
  return replace_file_atomic(file, tail_lines(text, half) + "\n").has_value();
}

}  // namespace

std::string clean_log_message(std::string_view message) {
  std::string valid = utf8_lossy(message);
  std::string out;
  out.reserve(valid.size());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < valid.size() && kept < 300;) {
    auto lead = static_cast<unsigned char>(valid[i]);
    std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = lead;
    if (len == 2) c = ((lead & 0x1F) << 6) | (static_cast<unsigned char>(valid[i + 1]) & 0x3F);
    if (!is_control(c)) {
      out.append(valid, i, len);
      ++kept;
    }
    i += len;
  }
  return out;
}

std::string tail_lines(std::string_view text, std::size_t count) {
  auto lines = split_lines(text);
  std::size_t skip = lines.size() > count ? lines.size() - count : 0;
  std::string out;
  for (std::size_t i = skip; i < lines.size(); ++i) {
    if (i > skip) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

void append_launcher_log(const Context& ctx, std::string_view message) {
  try {
    auto folder = log_dir(ctx);
    if (!folder) return;
    SystemClock system_clock;
    std::uint64_t now = unix_now_secs(ctx.clock ? *ctx.clock : system_clock);
    std::string line = std::to_string(now) + " " + clean_log_message(message) + "\n";

    std::lock_guard lock(log_mutex);
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (ec) return;
    fs::path file = *folder / "launcher.log";
    if (!trim_if_large(file)) return;
    (void)append_to_file(file, line);
  } catch (...) {
    log_escaped_exception("launcher.log append");  // never fails for the caller: the line is lost
  }
}

}  // namespace orvane
