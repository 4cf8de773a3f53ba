/*
 * Fills the parts of the context that come from the environment snapshot and from build-time
 * constants. Folder lookup reads the passed map, not the live environment, so a caller can supply
 * its own variables.
 */
#include "core/context.h"

#include "core/files.h"
#include "core/signature.h"

namespace orvane {
namespace {

// Tries the XDG variable first, then HOME with the relative default. With HOME=/home/u and no
// XDG_CONFIG_HOME, ".config" gives /home/u/.config. Empty or relative values count as unset; with
// neither usable there is no folder.
std::optional<std::filesystem::path> xdg_folder(const std::map<std::string, std::string>& env,
                                                const char* variable, const char* home_relative) {
  auto it = env.find(variable);
  if (it != env.end() && !it->second.empty() && it->second.front() == '/') return std::filesystem::path(it->second);
  auto home = env.find("HOME");
  if (home == env.end() || home->second.empty() || home->second.front() != '/') return std::nullopt;
  return std::filesystem::path(home->second) / home_relative;
}

}  // namespace

Folders user_folders(const std::map<std::string, std::string>& env) {
  Folders folders;
  // Without a base the field stays unset, so users of the folders must handle its absence.
  if (auto base = xdg_folder(env, "XDG_CONFIG_HOME", ".config")) folders.config_dir = *base / ORVANE_APP_ID;
  if (auto base = xdg_folder(env, "XDG_DATA_HOME", ".local/share")) folders.local_data_dir = *base / ORVANE_APP_ID;
  folders.exe_path = current_executable_path();
  return folders;
}

ProductSettings built_in_product_settings() {
  ProductSettings settings;
  settings.product_host = ORVANE_PRODUCT_HOST;
  settings.payment_hosts = {ORVANE_PAYMENT_HOST_1, ORVANE_PAYMENT_HOST_2, ORVANE_PAYMENT_HOST_3};
  settings.realm_host = ORVANE_REALM_HOST;
  settings.public_key = public_key_from_hex(ORVANE_PUBLIC_KEY_HEX).value_or(PublicKey{});
  return settings;
}

std::optional<std::string> Context::getenv(const std::string& name) const {
  auto it = env.find(name);
  // A variable set to an empty value is still returned, as an empty string; only an absent one
  // gives none.
  if (it == env.end()) return std::nullopt;
  return it->second;
}

}  // namespace orvane
