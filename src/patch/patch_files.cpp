#include "patch/patch_files.h"

#include "core/files.h"

namespace orvane {

std::string client_write_failure(const Status& failed, std::string_view otherwise) {
  if (failed) return std::string(otherwise);
  const std::optional<int> error = os_error_number(failed.error());
  return std::string(error && is_write_refusal(*error) ? kClientWriteRefusedText : otherwise);
}

}  // namespace orvane
