#pragma once
// The realm address the launcher writes into the client: from a signed realm
// description (orvane-realm.json + orvane-realm.sig) in the configuration
// folder or beside the launcher, else the built-in realm host. A description
// that is present but damaged, unsigned or wrongly signed is refused; only its
// complete absence leads to the built-in host.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/json.h"
#include "core/result.h"

namespace orvane {

namespace fs = std::filesystem;

inline constexpr std::size_t kRealmFileCap = 4096;

struct RealmTarget {
  std::string realmlist;            // ASCII lower-cased
  std::optional<std::string> name;  // absent for the built-in host
  std::string source;               // "signed" or "builtin"
};
Json realm_target_to_json(const RealmTarget& target);

// Failures: "config dir unavailable" and the Russian refusals of the description.
Result<RealmTarget> load_realm_manifest(const Context& ctx);

// The target a description names once its signature has been verified: its
// schema, product, address and name checked. Failures: the Russian refusals.
Result<RealmTarget> realm_target_of_description(std::string_view description);

// The file's bytes, none when it does not exist, or a refusal when it is a
// link, a folder, larger than 4096 bytes or unreadable.
Result<std::optional<std::string>> read_realm_file(const fs::path& path);

bool is_valid_realm_address(std::string_view address);
std::optional<std::uint16_t> parse_port_u16(std::string_view digits);
bool is_valid_realm_name(std::string_view name);

}  // namespace orvane
