#include "core/context.h"

#include "core/files.h"

namespace orvane {
namespace {

std::optional<std::filesystem::path> xdg_folder(const std::map<std::string, std::string>& env,
                                                const char* variable, const char* home_relative) {
  auto it = env.find(variable);
  if (it != env.end() && !it->second.empty() && it->second.front() == '/') return std::filesystem::path(it->second);
  auto home = env.find("HOME");
  if (home == env.end() || home->second.empty() || home->second.front() != '/') return std::nullopt;
  return std::filesystem::path(home->second) / home_relative;
}

std::array<std::uint8_t, 32> key_from_hex(std::string_view hex) {
  std::array<std::uint8_t, 32> key{};
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.size() != 64) return key;
  for (std::size_t i = 0; i < 32; ++i) {
    int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return {};
    key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return key;
}

}  // namespace

Folders user_folders(const std::map<std::string, std::string>& env) {
  Folders folders;
  if (auto base = xdg_folder(env, "XDG_CONFIG_HOME", ".config")) folders.config_dir = *base / ORVANE_APP_ID;
  if (auto base = xdg_folder(env, "XDG_DATA_HOME", ".local/share")) folders.local_data_dir = *base / ORVANE_APP_ID;
  folders.exe_path = current_executable_path();
  return folders;
}

ProductSettings built_in_product_settings() {
  ProductSettings settings;
  settings.product_host = ORVANE_PRODUCT_HOST;
  settings.realm_host = ORVANE_REALM_HOST;
  settings.public_key = key_from_hex(ORVANE_PUBLIC_KEY_HEX);
  return settings;
}

std::optional<std::string> Context::getenv(const std::string& name) const {
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

}  // namespace orvane
