/*
 * Builds a DialogRequest from the page's message, replacing unusable fields with defaults instead
 * of reporting an error. The starting path is checked against the disk first and then split into
 * the folder to open and the entry to select, with the home folder as the fallback.
 */
#include "platform/dialog_request.h"

#include <filesystem>
#include <optional>
#include <system_error>

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

// The path as a folder that exists now, without a trailing separator or dot
// components; none when it is anything else.
std::optional<fs::path> existing_folder(const std::string& text) {
  // A C path ends at the first NUL, so the system would check a shorter path than the text holds.
  if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
  fs::path path = fs::path(text).lexically_normal();
  if (!path.is_absolute()) return std::nullopt;
  // Normalising can leave a trailing separator: "/a/b/.." becomes "/a/", whose parent_path is
  // "/a". The root has no filename either and must stay whole.
  if (!path.has_filename() && path != path.root_path()) path = path.parent_path();  // "/games/wow/"
  std::error_code error;
  if (!fs::is_directory(path, error)) return std::nullopt;
  return path;
}

std::string text_or(const Json& message, const char* key, std::string fallback) {
  const auto at = message.find(key);
  return at != message.end() && at->is_string() ? at->get<std::string>() : fallback;
}

}  // namespace

DialogRequest read_dialog_request(const Json& message, const std::string& home) {
  DialogRequest request;
  const auto directory = message.find("directory");
  // Only a JSON true counts; the text "true" or the number 1 asks for a file dialog.
  request.directory = directory != message.end() && *directory == true;
  request.title = text_or(message, "title", request.directory ? "Выбор папки" : "Выбор файла");
  if (const auto filters = message.find("filters"); filters != message.end() && filters->is_array()) {
    for (const Json& f : *filters) {
      if (!f.is_object()) continue;
      FileFilter filter{text_or(f, "name", ""), {}};
      if (const auto extensions = f.find("extensions"); extensions != f.end() && extensions->is_array())
        for (const Json& ext : *extensions)
          if (ext.is_string()) filter.extensions.push_back(ext.get<std::string>());
      request.filters.push_back(std::move(filter));
    }
  }
  if (const auto start = existing_folder(text_or(message, "defaultPath", ""))) {
    // "/games/wow" gives folder "/games" and selected "/games/wow"; "/" has no name to select, so
    // it is opened itself.
    if (request.directory && start->has_filename()) {
      request.folder = start->parent_path().string();
      request.selected = start->string();
    } else {
      request.folder = start->string();
    }
  } else if (const auto fallback = existing_folder(home)) {
    request.folder = fallback->string();
  }
  return request;
}

}  // namespace orvane::platform
