#include "analytics/attribution.h"

#include <algorithm>
#include <filesystem>

#include "analytics/session.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/text.h"

namespace orvane {
namespace {

constexpr std::size_t kAttributionMaxBytes = 64;

bool is_attribution_code(std::string_view code) {
  static constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";  // no I, L, O, U
  return code.size() == 8 &&
         std::ranges::all_of(code, [](char c) { return kAlphabet.find(c) != std::string_view::npos; });
}

std::optional<std::filesystem::path> attribution_file(const Context& ctx) {
  auto exe = launcher_exe_path(ctx);
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path() / "attribution.pending";
}

}  // namespace

std::optional<std::string> attribution_pending(const Context& ctx) {
  if (analytics_switched_off(ctx)) return std::nullopt;
  auto file = attribution_file(ctx);
  if (!file) return std::nullopt;
  auto bytes = read_capped(*file, kAttributionMaxBytes);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  std::string code = ascii_upper(trim_unicode_ws(*bytes));
  if (!is_attribution_code(code)) return std::nullopt;
  return code;
}

void attribution_clear(const Context& ctx) {
  if (auto file = attribution_file(ctx)) (void)remove_file_path(*file);
}

}  // namespace orvane
