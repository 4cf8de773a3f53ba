/*
 * Writes patch folders, signed descriptions and fake game clients for tests, and compares folder
 * trees. Archives turn into entries with size and SHA-256, entries into manifest JSON, and that
 * same text is both stored and signed. A snapshot maps each relative path to a short text for its
 * kind and content, so trees can be filtered and compared as sorted maps.
 */
#include "support/patch_fixtures.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "client/client_folder.h"
#include "core/digest.h"
#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "patch/client_gate.h"
#include "support/signing.h"
#include "support/temp_dir.h"

namespace orvane::test {
namespace {

// Creates missing parent folders and replaces an existing file. A failed write throws, so a test
// does not go on with half a fixture.
void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

Entry entry_of(const PatchArchive& archive) {
  return Entry{archive.path, archive.bytes.size(), sha256_hex(archive.bytes)};
}

std::vector<Entry> entries_of(const std::vector<PatchArchive>& archives) {
  std::vector<Entry> entries;
  for (const PatchArchive& archive : archives) entries.push_back(entry_of(archive));
  return entries;
}

std::string description_text(const std::vector<Entry>& entries, std::uint32_t build) {
  Manifest manifest{.schema = 1, .build = build, .files = entries};
  return to_compact(manifest_json(manifest));
}

// Takes the text as given, so a test can sign a description that does not match the archives
// beside it.
void write_signed_description(const fs::path& folder, std::string_view description) {
  write_bytes(folder / "orvane-patch.json", description);
  write_bytes(folder / "orvane-patch.sig", sign_hex(description));
}

void write_patch_folder(const fs::path& folder, const std::vector<PatchArchive>& archives) {
  for (const PatchArchive& archive : archives) write_bytes(folder / archive.path, archive.bytes);
  write_signed_description(folder, description_text(entries_of(archives)));
}

// The version text is the whole content of Wow.exe, which is where fake_client_gate reads it back.
fs::path write_client(const fs::path& folder, const std::vector<std::string>& locales, std::string_view version) {
  write_bytes(folder / "Wow.exe", version);
  fs::create_directories(folder / "Data");
  for (const std::string& locale : locales) fs::create_directories(folder / "Data" / locale);
  return folder;
}

ClientGate fake_client_gate(bool game_running) {
  return ClientGate{
      .resolve_client_exe = [](const fs::path& folder) -> Result<fs::path> {
        // TRY passes a failed folder check on to the caller, so the version is read only from an
        // accepted folder.
        fs::path client = TRY(check_client_dir(folder));
        auto version = read_capped(client / "Wow.exe", 64);
        if (!version) return fail("Wow.exe not found");
        if (*version != "3.3.5.12340") return fail("unsupported client version " + *version);
        return client;
      },
      .game_running = [game_running] { return game_running; },
  };
}

TreeSnapshot snapshot_tree(const fs::path& root) {
  TreeSnapshot tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string relative = fs::relative(it->path(), root).generic_string();
    // Looks at the link itself, so a link to a folder is recorded as a link. The iterator does not
    // descend into it by default.
    fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status)) tree[relative] = "link -> " + fs::read_symlink(it->path()).string();
    else if (fs::is_directory(status)) tree[relative] = "dir";
    else if (fs::is_regular_file(status)) tree[relative] = "file " + sha256_hex(read_file(it->path()));
    else tree[relative] = "other";
  }
  return tree;
}

TreeSnapshot filter_tree(const TreeSnapshot& tree, bool (*keep)(std::string_view)) {
  TreeSnapshot out;
  for (const auto& [path, what] : tree)
    if (keep(path)) out.emplace(path, what);
  return out;
}

TreeSnapshot without_client_lock(TreeSnapshot tree) {
  tree.erase("OrvaneKell/client.lock");
  // Paths are sorted, so lower_bound lands on the first one inside the folder, if there is one.
  // The folder's own entry goes only when the lock was all it held.
  auto inside = tree.lower_bound("OrvaneKell/");
  if (inside == tree.end() || !inside->first.starts_with("OrvaneKell/")) tree.erase("OrvaneKell");
  return tree;
}

// Equal trees give an empty string. A path only in `expected` is "missing", one only in `actual`
// is "extra".
std::string diff_trees(const TreeSnapshot& expected, const TreeSnapshot& actual) {
  std::ostringstream out;
  for (const auto& [path, what] : expected) {
    auto found = actual.find(path);
    if (found == actual.end()) out << "missing " << path << " (" << what << ")\n";
    else if (found->second != what) out << "changed " << path << ": " << what << " -> " << found->second << "\n";
  }
  for (const auto& [path, what] : actual)
    if (!expected.contains(path)) out << "extra " << path << " (" << what << ")\n";
  return out.str();
}

std::string archive_bytes(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  // The same size and seed give the same bytes. The offsets run 0, 31, 62 and so on, with 279
  // wrapping to 28 at index 9, and repeat every 251 bytes.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + static_cast<char>(i * 31 % 251));
  return bytes;
}

}  // namespace orvane::test
