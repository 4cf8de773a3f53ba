#pragma once
// Fixture writers for the patch tests: signed local patch folders, client
// trees, whole-tree snapshots, and a fake client gate.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/signature.h"
#include "patch/client_gate.h"
#include "patch/manifest.h"

namespace orvane::test {

namespace fs = std::filesystem;

// An archive of a patch: its path as the description writes it, and its bytes.
struct PatchArchive {
  std::string path;
  std::string bytes;
};

Entry entry_of(const PatchArchive& archive);
std::vector<Entry> entries_of(const std::vector<PatchArchive>& archives);

// {"schema":1,"build":12340,"files":[...]} compact.
std::string description_text(const std::vector<Entry>& entries, std::uint32_t build = 12340);

// Writes each archive at folder/<path> plus orvane-patch.json and its
// signature by the test key (support/signing.h).
void write_patch_folder(const fs::path& folder, const std::vector<PatchArchive>& archives);
// Writes the description (and its signature, over exactly these bytes) into the folder.
void write_signed_description(const fs::path& folder, std::string_view description);

// A client: Wow.exe holding the version text, Data, and the given locale folders.
fs::path write_client(const fs::path& folder, const std::vector<std::string>& locales = {"ruRU"},
                      std::string_view version = "3.3.5.12340");

// A gate that reads the version text written by write_client.
ClientGate fake_client_gate(bool game_running = false);

// Every entry under the root: "dir", "file <sha256>", "link -> <target>" or "other".
using TreeSnapshot = std::map<std::string, std::string>;
TreeSnapshot snapshot_tree(const fs::path& root);
// Only the entries for which keep(relative path) holds.
TreeSnapshot filter_tree(const TreeSnapshot& tree, bool (*keep)(std::string_view));
// The tree without the client's lock file (and the service folder when the
// lock file is all it holds): what an operation that took the lock and then
// changed nothing leaves.
TreeSnapshot without_client_lock(TreeSnapshot tree);
// The differing entries, one per line; empty when equal.
std::string diff_trees(const TreeSnapshot& expected, const TreeSnapshot& actual);

// The error text of a result, "<ok>" for a success (readable in failed expectations).
template <class T>
std::string error_of(const Result<T>& result) {
  return result ? std::string("<ok>") : result.error();
}

// Bytes of a given length that differ by seed.
std::string archive_bytes(std::size_t size, char seed);

}  // namespace orvane::test
