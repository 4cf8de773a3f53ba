#pragma once
// The file version of a Windows executable, found by searching its bytes for
// the version resource (no PE parsing, no Windows API).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

using FileVersion = std::array<std::uint16_t, 4>;

// Index of the first occurrence of a non-empty needle, or none.
std::optional<std::size_t> find_bytes(std::string_view haystack, std::string_view needle);

// The version of the first "VS_VERSION_INFO" key (UTF-16LE) that is followed,
// within 64 bytes, by the fixed-file-info signature BD 04 EF FE with its two
// file-version words wholly inside the bytes.
std::optional<FileVersion> find_file_version(std::string_view bytes);

// "3.3.5.12340"
std::string version_text(const FileVersion& version);

}  // namespace orvane
