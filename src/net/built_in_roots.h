#pragma once
// The root certificates the product site's certificate must chain to: the PEM
// bundle named by the build setting ORVANE_CA_BUNDLE, copied in at build time.
#include <string_view>

namespace orvane {

std::string_view built_in_root_certificates();

}  // namespace orvane
