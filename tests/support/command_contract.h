#pragma once
// The command contract (src/app/command-contract.json): what each page
// command answers on success, as a small JSON Schema. Command tests check
// every answer they receive against it, so a handler that changes the shape
// of its answer fails where it is tested, as the page's fake bridge refuses
// a scripted answer of the wrong shape.
#include <optional>
#include <string>

#include "core/json.h"

namespace orvane::test {

// The contract read from the source tree (once).
const Json& command_contract();

// Null when `answer` fits the description of `command` in `contract`, else
// "<command>: answer<path>: <reason>" for the first misfit.
std::optional<std::string> answer_misfit(const Json& contract, std::string_view command, const Json& answer);

}  // namespace orvane::test
