#pragma once
// Where one patch run stands: the stage it reached, the file it was handling
// and the status of the last response it received. The run carries its record
// by reference through every step and hands it back with its outcome, so a
// failure can say where it happened.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

struct PatchDiagnostics {
  std::string stage;                  // empty: no stage reached yet
  std::optional<std::string> detail;  // short form of the file being handled
  std::uint16_t http = 0;             // status of the last response, 0 before any

  // A new stage; the file of an earlier one stays the detail.
  void enter(std::string_view new_stage);
  // A new stage about `file_name`: the detail becomes its last "/" or "\"
  // part, ASCII capitals made small, at most 40 characters.
  void enter(std::string_view new_stage, std::string_view file_name);
};

}  // namespace orvane
