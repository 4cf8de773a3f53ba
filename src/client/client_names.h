#pragma once
// The game client names its fixed files and folders (Wow.exe, Data, WTF,
// Config.wtf, Cache, WDB, realmlist.wtf, locale folders) without regard to
// letter case, as Windows and Wine do; a Linux file system does not. These
// helpers find the entry a fixed name means, so the name on disk is the one
// read, written and reported.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/text.h"

namespace orvane {

namespace fs = std::filesystem;

enum class EntryKind { any, file, folder };

// The entry of `folder` that `name` means, ignoring ASCII case: the exact name
// when it exists with the wanted kind, else the first case-insensitive match
// (in byte order) of that kind, else the first match of any kind (so the
// caller's own checks report what is wrong with it), else the name as given.
// Kinds follow links. Never fails: an unreadable folder gives the name as given.
std::string entry_name_on_disk(const fs::path& folder, std::string_view name, EntryKind kind);

// folder / entry_name_on_disk(folder, name, kind).
fs::path client_path(const fs::path& folder, std::string_view name, EntryKind kind);

// A locale folder name: four ASCII letters, two lower-case then two upper-case ("ruRU").
bool is_locale_name(std::string_view name);

}  // namespace orvane
