#pragma once
// The process environment as the OS hands it over.
#include <map>
#include <string>

namespace orvane::platform {

std::map<std::string, std::string> environment_snapshot();

}  // namespace orvane::platform
