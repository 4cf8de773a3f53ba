// Patch names and paths: a path accepted as safe never leaves the client
// folder once resolved, whatever letter case or separators it uses.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_check.h"
#include "patch/names.h"

namespace fs = std::filesystem;

namespace {

// A small client (Data, Data/ruRU, Data/enUS) in a fresh temporary folder,
// made on first use and removed when the fuzzer exits.
struct TempClient {
  fs::path root;
  fs::path client;
  TempClient() {
    std::string pattern = (fs::temp_directory_path() / "orvane-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root = pattern;
    fs::create_directories(root / "client" / "Data" / "ruRU");
    fs::create_directories(root / "client" / "Data" / "enUS");
    client = fs::canonical(root / "client");
  }
  ~TempClient() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const fs::path& client_folder() {
  static const TempClient made;
  return made.client;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view path(reinterpret_cast<const char*>(data), size);
  (void)orvane::is_allowed_patch_name(path);
  (void)orvane::patch_path_locale(path);
  auto safe = orvane::split_patch_path(path);
  if (!safe) return 0;
  FUZZ_CHECK(!safe->empty() && safe->front() != '/');
  for (std::string_view part : {"/../", "/./", "\\"}) FUZZ_CHECK(("/" + *safe + "/").find(part) == std::string::npos);
  if (!orvane::is_patch_archive_path(path)) return 0;
  auto target = orvane::resolve_client_target(client_folder(), *safe);
  if (!target || !std::holds_alternative<fs::path>(*target)) return 0;
  const fs::path& where = std::get<fs::path>(*target);
  FUZZ_CHECK(orvane::lies_inside(where.lexically_normal(), client_folder()));
  FUZZ_CHECK(!where.lexically_relative(client_folder()).native().starts_with(".."));
  return 0;
}
