/*
 * Records the current stage and a shortened file name for failure reports; entering a stage
 * without a file leaves the earlier detail in place.
 */
#include "patch/patch_diagnostics.h"

#include <algorithm>

namespace orvane {
namespace {

// The first `count` UTF-8 characters of `text` (a lead byte starts a character).
std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes have the form 10xxxxxx and aren't counted. With a count of 2 and three
    // two-byte letters, the third lead byte at index 4 ends the result after 4 bytes.
    const bool lead = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (lead && seen++ == count) return text.substr(0, i);
  }
  return text;
}

}  // namespace

void PatchDiagnostics::enter(std::string_view new_stage) { stage = new_stage; }

void PatchDiagnostics::enter(std::string_view new_stage, std::string_view file_name) {
  const std::size_t cut = file_name.find_last_of("/\\");
  const std::string_view last = cut == std::string_view::npos ? file_name : file_name.substr(cut + 1);
  std::string short_name(first_characters(last, 40));
  std::ranges::transform(short_name, short_name.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  stage = new_stage;
  detail = std::move(short_name);
}

}  // namespace orvane
