/*
 * Keeps the best-ranked known cause among the noted failures: a later text replaces it only with a
 * lower index.
 */
#include "patch/patch_files.h"

namespace orvane {

void ClientFailureCause::note(std::string_view failure_text) {
  for (std::size_t rank = 0; rank < rank_; ++rank)
    if (failure_text.starts_with(kClientFailureCauses[rank])) rank_ = rank;
}

std::string_view ClientFailureCause::text() const {
  return rank_ < std::size(kClientFailureCauses) ? kClientFailureCauses[rank_] : std::string_view{};
}

}  // namespace orvane
