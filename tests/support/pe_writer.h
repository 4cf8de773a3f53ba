#pragma once
// Writes tiny 32-bit Windows executables (PE) for tests: headers, one .data
// section with caller-chosen bytes and a .rsrc section holding a version
// resource (VS_VERSIONINFO with VS_FIXEDFILEINFO), laid out as a linker would.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace orvane::test {

using Version4 = std::array<std::uint16_t, 4>;

struct PeImage {
  std::optional<Version4> file_version;  // none: no version resource at all
  std::string data;                      // bytes of the .data section, placed before .rsrc
};

std::string write_pe(const PeImage& image);
inline std::string pe_with_version(Version4 version) { return write_pe({version, {}}); }

// The raw pieces, for fixtures that place them by hand.
std::string version_key_utf16();              // "VS_VERSION_INFO" as UTF-16LE, no terminator (30 bytes)
std::string fixed_file_info(Version4 version);  // VS_FIXEDFILEINFO: 52 bytes, signature first

}  // namespace orvane::test
