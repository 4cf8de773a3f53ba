#pragma once
// Wiping the secrets inside a parsed JSON value (command arguments, a read
// record) before the value is released.
#include "core/json.h"
#include "core/wiped.h"

namespace orvane {

// Overwrites every string in `value` (keys stay) with zeros.
inline void wipe_json_strings(Json& value) {
  if (value.is_string()) {
    wipe_string(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (Json& element : value) wipe_json_strings(element);
  }
}

}  // namespace orvane
