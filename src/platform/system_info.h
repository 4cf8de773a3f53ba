#pragma once
// What the launcher asks of the user's desktop and system besides the window:
// the Downloads folder, the system's and the web engine's versions, the
// account's name and the platform a User-Agent names.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace orvane::platform {

// The user's Downloads folder: XDG_DOWNLOAD_DIR of the XDG user-dirs file
// ($XDG_CONFIG_HOME/user-dirs.dirs, else ~/.config/user-dirs.dirs), else
// ~/Downloads. None without an absolute HOME. Whether it exists is the
// caller's question.
std::optional<std::filesystem::path> downloads_folder(const std::map<std::string, std::string>& env);

// The system in one line, e.g. "Linux 6.1.0-18-amd64 (Debian GNU/Linux 12
// (bookworm)) [64-bit]": kernel name and release, the distribution's
// PRETTY_NAME, the program's bitness. Never the machine's host name.
std::string describe_os();

// The web engine the window runs on, e.g. "WebKitGTK 2.44.2"; none when unknown.
std::optional<std::string> web_engine_version();

// The login name of the account running the program (the user database's,
// not the environment's); none when it has no entry.
std::optional<std::string> account_name();

// The system's name as players know it ("Linux"), for texts that name it.
std::string system_name();

// The platform part of a browser-style User-Agent, e.g. "X11; Linux x86_64".
std::string user_agent_platform();

}  // namespace orvane::platform
