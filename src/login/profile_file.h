#pragma once
// How the profile files reach memory: the loaders' capped read, and the
// import's stricter read of the file the player picked.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace orvane {

enum class ProfileReadFailure {
  cannot_open,  // missing, unreadable, a folder or a special file
  cannot_read,  // opened, but reading failed
  refused,      // the import's source: a link, or larger than its cap
};

// At most `limit` bytes of a regular file (links followed, as for every
// profile the program reads from its own folder).
std::expected<std::string, ProfileReadFailure> read_profile_file(const std::filesystem::path& path, std::size_t limit);

// The import's source: opened without following a link, and the opened
// descriptor checked (a regular file of at most `cap` bytes) before a byte is
// read; then at most cap + 1 bytes are read, so a file that grows in between
// still reaches the loader's own size test.
std::expected<std::string, ProfileReadFailure> read_import_source(const std::filesystem::path& path, std::size_t cap);

}  // namespace orvane
