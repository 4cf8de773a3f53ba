// The page as the window gets it: the folder's page with its run of script
// tags replaced by one script that holds their texts in page order.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/assets.h"

namespace orvane {
namespace {

std::string staged_page() {
  std::ifstream in(std::string(ORVANE_WEB_STAGED_DIR) + "/index.html", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> script_sources(const std::string& html) {
  static const std::regex tag(R"re(<script src="([^"]+)"></script>)re");
  std::vector<std::string> sources;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), tag); it != std::sregex_iterator(); ++it)
    sources.push_back((*it)[1]);
  return sources;
}

TEST(ServedPage, HoldsThePageWithOneScriptInPlaceOfItsScriptTags) {
  const std::string written = staged_page();
  const std::vector<std::string> sources = script_sources(written);
  ASSERT_GT(sources.size(), 20u);

  const auto page = serve_asset("/index.html");
  ASSERT_TRUE(page);
  const std::string served(page->bytes);
  EXPECT_EQ(script_sources(served), std::vector<std::string>{"page-scripts.js"});
  const std::string tag = "<script src=\"page-scripts.js\"></script>";
  // Everything before the first tag and after the last one is the written page's.
  const std::size_t first = written.find("<script src=\"" + sources.front());
  const std::string last = "<script src=\"" + sources.back() + "\"></script>";
  const std::size_t end = written.find(last) + last.size();
  EXPECT_EQ(served, written.substr(0, first) + tag + written.substr(end));
}

TEST(ServedPage, ItsScriptIsEveryPageScriptInPageOrder) {
  const auto joined = serve_asset("/page-scripts.js");
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->content_type, "text/javascript");
  std::string expected;
  for (const std::string& src : script_sources(staged_page())) {
    const auto file = serve_asset("/" + src);  // still served on its own
    ASSERT_TRUE(file) << src;
    expected += "// " + src + "\n" + std::string(file->bytes) + "\n;\n";
  }
  EXPECT_EQ(joined->bytes, expected);
}

}  // namespace
}  // namespace orvane
