#include "patch/patch_files.h"

#include "core/files.h"

namespace orvane {

std::string client_write_failure(const Status& failed, std::string_view otherwise) {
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

void ClientFailureCause::note(std::string_view failure_text) {
  for (std::size_t rank = 0; rank < rank_; ++rank)
    if (failure_text.starts_with(kClientFailureCauses[rank])) rank_ = rank;
}

std::string_view ClientFailureCause::text() const {
  return rank_ < std::size(kClientFailureCauses) ? kClientFailureCauses[rank_] : std::string_view{};
}

}  // namespace orvane
