/*
 * Answers questions about the Linux host from an environment map, small text files and system
 * calls. The folder lookup and the OS description both go through small_file and then
 * assigned_value, whose empty results let them fall back to a default. Nothing is cached, so each
 * call asks the system again.
 */
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "platform/system_info.h"

namespace orvane::platform {
namespace {

// An empty value counts as unset, so callers may look at the first character of a result without
// checking its length.
std::optional<std::string> env_value(const std::map<std::string, std::string>& env, const std::string& name) {
  auto it = env.find(name);
  if (it == env.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

// The text of a small file, or none.
std::optional<std::string> small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // At most 64 KiB is read; the rest of a longer file is dropped, and the resize cuts the text to
  // the bytes read.
  std::string text(64 * 1024, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// The value of `key` in a shell-style assignment file: KEY="value" or
// KEY=value, with backslash escapes inside the quotes.
std::optional<std::string> assigned_value(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  std::string line;
  std::optional<std::string> found;
  while (std::getline(lines, line)) {
    // The key must start the line, so indented or commented-out assignments are skipped.
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string raw = line.substr(key.size() + 1);
    std::string value;
    if (!raw.empty() && raw.front() == '"') {
      // Ends at the first unescaped quote and ignores what follows it: "a\"b" c gives a"b.
      for (std::size_t i = 1; i < raw.size() && raw[i] != '"'; ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
        value += raw[i];
      }
    } else {
      value = raw;
    }
    found = value;  // the last assignment wins, as in the shell
  }
  return found;
}

}  // namespace

std::optional<std::filesystem::path> downloads_folder(const std::map<std::string, std::string>& env) {
  const std::optional<std::string> home = env_value(env, "HOME");
  if (!home || home->front() != '/') return std::nullopt;
  const std::filesystem::path home_path(*home);
  std::filesystem::path config = home_path / ".config";
  if (auto xdg = env_value(env, "XDG_CONFIG_HOME"); xdg && xdg->front() == '/') config = *xdg;

  if (auto text = small_file(config / "user-dirs.dirs")) {
    if (auto value = assigned_value(*text, "XDG_DOWNLOAD_DIR")) {
      constexpr std::string_view kHome = "$HOME";
      if (value->rfind(kHome, 0) == 0) {
        std::string rest = value->substr(kHome.size());
        // Only a whole $HOME counts; $HOMEx/y falls through to the default at the end.
        if (rest.empty() || rest.front() == '/') {
          while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
          // The leading slashes had to go, since joining an absolute path would replace home_path.
          // $HOME/Files gives Files under home, and $HOME/ gives home itself.
          return rest.empty() ? home_path : home_path / rest;
        }
      } else if (!value->empty() && value->front() == '/') {
        return std::filesystem::path(*value);
      }
    }
  }
  return home_path / "Downloads";
}

std::string describe_os() {
  std::string text;
  struct utsname names {};
  if (uname(&names) == 0) {
    text = std::string(names.sysname) + " " + names.release;  // names.nodename is the host name: never reported
  } else {
    text = "Linux";
  }
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    auto release = small_file(file);
    if (!release) continue;
    if (auto pretty = assigned_value(*release, "PRETTY_NAME"); pretty && !pretty->empty())
      text += " (" + *pretty + ")";
    // The first readable file decides, even when it has no PRETTY_NAME.
    break;
  }
  return text + " [" + std::to_string(sizeof(void*) * 8) + "-bit]";
}

std::optional<std::string> web_engine_version() {
  return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
         "." + std::to_string(webkit_get_micro_version());
}

std::optional<std::string> account_name() {
  // sysconf gives -1 when there is no fixed limit, hence the fallback size.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // A user without an entry gives 0 with a null `found`. The name points into `buffer`, so it is
  // copied out before returning.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name)
    return std::nullopt;
  return std::string(found->pw_name);
}

std::string system_name() { return "Linux"; }

std::string user_agent_platform() {
  struct utsname names {};
  const std::string machine = uname(&names) == 0 ? names.machine : "x86_64";
  return "X11; Linux " + machine;
}

}  // namespace orvane::platform
