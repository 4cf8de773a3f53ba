#pragma once
// Everything a feature touches outside its own arguments comes from here:
// folders, clock, environment, process arguments, product settings and the
// platform services. main.cpp builds the real one; tests build their own with
// temporary folders and fakes.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"

namespace orvane {

class AnalyticsCell;

namespace platform {
class Shell;
class Processes;
class Secrets;
class Desktop;
class Ocr;
class GameInputFactory;
}  // namespace platform

// Settings built into the program (CMake cache variables); tests inject their own.
struct ProductSettings {
  std::string product_host;                 // host of the product site, https on port 443
  std::array<std::string, 3> payment_hosts; // payment providers whose pages the browser may open
  std::array<std::uint8_t, 32> public_key;  // Ed25519 key that signs descriptions
  std::string realm_host;                   // built-in realm address
  std::string ca_pem;                       // root certificates for the product site
  std::vector<std::string> connect_to;      // tests only: libcurl CONNECT_TO entries; empty in production
};

// The compiled-in settings.
ProductSettings built_in_product_settings();

struct Folders {
  std::optional<std::filesystem::path> config_dir;      // roaming configuration folder of the app
  std::optional<std::filesystem::path> local_data_dir;  // local data folder of the app (logs, updates)
  std::optional<std::filesystem::path> exe_path;        // the running launcher executable
  // A name under which the build this process runs stays readable after the
  // file at exe_path has been replaced (the self-update keeps it from there);
  // unset: exe_path itself.
  std::optional<std::filesystem::path> exe_image;
};

// Per-user folders from the XDG variables in `env` (XDG_CONFIG_HOME, XDG_DATA_HOME, HOME),
// each joined with the application identifier.
Folders user_folders(const std::map<std::string, std::string>& env);

struct Context {
  Folders folders;
  Clock* clock = nullptr;
  std::map<std::string, std::string> env;  // snapshot of the environment at start
  std::vector<std::string> args;           // the process arguments, program path first
  ProductSettings product;
  std::string version = ORVANE_VERSION;

  // Platform services; null where a test does not need them.
  platform::Shell* shell = nullptr;
  platform::Processes* processes = nullptr;
  platform::Secrets* secrets = nullptr;
  platform::Desktop* desktop = nullptr;
  platform::Ocr* ocr = nullptr;  // text recognition of login-screen crops
  platform::GameInputFactory* game_input = nullptr;  // the automatic login's screen and input
  // The process's analytics session cell; null or unset: analytics is off.
  AnalyticsCell* analytics = nullptr;

  std::optional<std::string> getenv(const std::string& name) const;
};

}  // namespace orvane
