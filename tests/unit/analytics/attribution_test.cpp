// The install attribution code beside the executable.
#include "analytics/attribution.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

TEST(Attribution, CodeTable) {
  struct Case {
    std::string content;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"AB12CD34", "AB12CD34"},
      {"AB12CD34\n", "AB12CD34"},
      {"\xC2\xA0 AB12CD34 \r\n", "AB12CD34"},  // Unicode white space trimmed
      {"ab12cd34\n", "AB12CD34"},  // answered in upper case
      {"aB12cD34", "AB12CD34"},
      {"ab12cdi4", std::nullopt},  // i, l, o, u stay refused once upper-cased
      {"AB12CDU4", std::nullopt},
      {"AB12CD3", std::nullopt},
      {"AB12CD345", std::nullopt},
      {"AB12CDO4", std::nullopt},  // O is not in the alphabet
      {"AB12CDI4", std::nullopt},
      {"AB12 D34", std::nullopt},
      {"AB12CD34" + std::string(60, ' '), std::nullopt},  // more than 64 bytes
      {"\xFF" "B12CD34", std::nullopt},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    Context ctx;
    ctx.folders.exe_path = dir.write("orvane-kell", "exe");
    dir.write("attribution.pending", c.content);
    EXPECT_EQ(attribution_pending(ctx), c.expected) << c.content;
  }
}

TEST(Attribution, AnalyticsOffHidesTheCodeAndClearRemovesIt) {
  test::TempDir dir;
  Context ctx;
  ctx.folders.exe_path = dir.write("orvane-kell", "exe");
  dir.write("attribution.pending", "AB12CD34");
  for (const char* value : {"OFF", "off ", "0"}) {
    ctx.env["ORVANE_ANALYTICS"] = value;
    EXPECT_EQ(attribution_pending(ctx), "AB12CD34") << value;
  }
  ctx.env["ORVANE_ANALYTICS"] = "off";
  EXPECT_EQ(attribution_pending(ctx), std::nullopt);
  attribution_clear(ctx);
  EXPECT_FALSE(fs::exists(dir / "attribution.pending"));
  attribution_clear(ctx);  // nothing left: still fine
  Context nowhere;
  attribution_clear(nowhere);
  EXPECT_EQ(attribution_pending(nowhere), std::nullopt);
}

}  // namespace
}  // namespace orvane
