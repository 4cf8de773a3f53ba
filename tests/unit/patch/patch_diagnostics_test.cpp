/*
 * Checks how PatchDiagnostics records where a patch run stands. enter() with a stage and a file
 * name stores the stage and a shortened name in detail, while enter() with a stage alone replaces
 * just the stage, so detail and http carry over from earlier steps.
 */
#include "patch/patch_diagnostics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane {
namespace {

TEST(PatchDiagnostics, StageDetailIsTheShortLowerCaseFileName) {
  // Ж takes two bytes in UTF-8, so the expected 40 characters are 80 bytes; a cut at 40 bytes
  // would leave 20 letters.
  const std::string cyrillic_45 = [] {
    std::string text;
    for (int i = 0; i < 45; ++i) text += "Ж";
    return text;
  }();
  std::string cyrillic_40;
  for (int i = 0; i < 40; ++i) cyrillic_40 += "Ж";
  struct Case {
    std::string file_name, detail;
  };
  for (const Case& c : std::vector<Case>{
           {"Data/ruRU/patch-ruRU-A.MPQ", "patch-ruru-a.mpq"},
           {"C:\\Games\\Data\\PATCH-B.MPQ", "patch-b.mpq"},
           {"mixed/slash\\Patch-C.MPQ", "patch-c.mpq"},
           {"patch-Z.MPQ", "patch-z.mpq"},
           {"Data/", ""},
           {std::string(50, 'A'), std::string(40, 'a')},
           {"dir/" + cyrillic_45, cyrillic_40},  // characters, not bytes; non-ASCII letters unchanged
       }) {
    PatchDiagnostics where;
    where.enter("download", c.file_name);
    EXPECT_EQ(where.stage, "download");
    EXPECT_EQ(where.detail, c.detail) << c.file_name;
  }
}

TEST(PatchDiagnostics, AStageAloneKeepsTheFileAndTheStatusOfEarlierStages) {
  PatchDiagnostics where;
  where.enter("download", "Data/patch-A.MPQ");
  where.http = 200;
  where.enter("install");
  EXPECT_EQ(where.stage, "install");
  EXPECT_EQ(where.detail, "patch-a.mpq");
  EXPECT_EQ(where.http, 200);
}

}  // namespace
}  // namespace orvane
