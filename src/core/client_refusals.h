#pragma once
// What the system's refusal of a read or write inside the client means to
// the player: the folder's rights or a full disk, which the player mends and
// no retry does (a retry after space is freed does). Every writer into the
// client names these causes in the same words.
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvane {

// A write into the client that the system refused (no rights, a read-only
// file system): no retry mends it, the player's rights on the folder do.
inline constexpr std::string_view kClientWriteRefusedText = "Нет прав на запись в папку клиента";
// A read of a file in the client that the system refused (no rights on the
// file or a folder above it): the player's rights mend it, no retry does.
inline constexpr std::string_view kClientReadRefusedText = "Нет прав на чтение файла в папке клиента";
// A write into the client that found its file system full (or the player's
// quota spent): freeing space there mends it, and then a retry does.
inline constexpr std::string_view kClientDiskFullText = "Нет места на диске с папкой клиента";

// The text of a failed write into the client, by its cause: the refusal or
// the full disk above, `otherwise` for any other cause (and for no failure).
std::string client_write_failure(const Status& failed, std::string_view otherwise);
// The text of a failed read of a file in the client, from the error text of
// the read: the read refusal above, `otherwise` for any other cause.
std::string client_read_failure(std::string_view error, std::string_view otherwise);

}  // namespace orvane
