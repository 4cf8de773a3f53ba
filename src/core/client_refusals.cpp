/*
 * Picks the player's sentence for a failed read or write from the number at the end of its error
 * text. An error text without that number gets the caller's `otherwise`.
 */
#include "core/client_refusals.h"

#include "core/files.h"

namespace orvane {

std::string client_write_failure(const Status& failed, std::string_view otherwise) {
  // A success holds no error to read, so it is answered before failed.error() is touched.
  if (failed) return std::string(otherwise);
  const std::optional<int> error = os_error_number(failed.error());
  if (error && is_write_refusal(*error)) return std::string(kClientWriteRefusedText);
  if (error && is_disk_full(*error)) return std::string(kClientDiskFullText);
  return std::string(otherwise);
}

std::string client_read_failure(std::string_view error, std::string_view otherwise) {
  const std::optional<int> number = os_error_number(error);
  return std::string(number && is_read_refusal(*number) ? kClientReadRefusedText : otherwise);
}

}  // namespace orvane
