// The link allow-list's accept/refuse table (shared with the web test, which
// decides the same table with node's WHATWG URL), and the URL parser's parts.
#include <gtest/gtest.h>

#include <filesystem>

#include "archive/link_allow_list.h"
#include "archive/link_url.h"
#include "core/json.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

const std::filesystem::path kTable = ORVANE_LINK_CASES_FILE;

struct Table {
  ProductSettings settings;
  nlohmann::json cases;
};

Table load_table() {
  auto doc = nlohmann::json::parse(test::read_file(kTable));
  Table table;
  table.settings.product_host = doc["settings"]["product_host"];
  for (std::size_t i = 0; i < 3; ++i) table.settings.payment_hosts[i] = doc["settings"]["payment_hosts"][i];
  table.cases = doc["cases"];
  return table;
}

std::string case_url(const nlohmann::json& entry) {
  std::string url = entry["url"];
  if (entry.contains("pad_to")) url.resize(entry["pad_to"].get<std::size_t>(), 'a');
  return url;
}

TEST(LinkAllowList, AcceptsAndRefusesAsTheTableSays) {
  Table table = load_table();
  ASSERT_GT(table.cases.size(), 100u);
  for (const auto& entry : table.cases) {
    std::string url = case_url(entry);
    EXPECT_EQ(is_allowed_store_url(url, table.settings), entry["allowed"].get<bool>())
        << entry["url"].dump() << ": " << entry["why"].get<std::string>();
  }
}

TEST(LinkAllowList, TheListComesFromTheSettings) {
  Table table = load_table();
  ProductSettings other = table.settings;
  other.product_host = "other.test";
  other.payment_hosts = {"p1.test", "p2.test", "p3.test"};
  EXPECT_FALSE(is_allowed_store_url("https://orvane-kell.test/#faq", other));
  EXPECT_FALSE(is_allowed_store_url("https://orvane-kell.test/rank.html", other));
  EXPECT_FALSE(is_allowed_store_url("https://pay.alpha.test/x", other));
  EXPECT_TRUE(is_allowed_store_url("https://other.test/#faq", other));
  EXPECT_TRUE(is_allowed_store_url("https://other.test/legal/offer.html", other));
  EXPECT_TRUE(is_allowed_store_url("https://p3.test/x?y", other));
}

TEST(LinkAllowList, BytesThatAreNotUtf8AreRefused) {
  Table table = load_table();
  for (std::string bad : {"\xff", "\xc3", "\xed\xa0\x80", "\xc0\xaf"}) {
    std::string url = "https://pay.alpha.test/x?q=" + bad;
    EXPECT_FALSE(is_allowed_store_url(url, table.settings)) << url;
    auto parsed = parse_https_url(url);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), UrlRefusal::not_modelled);
  }
}

TEST(HttpsUrlParser, NormalisesTheParts) {
  auto url = parse_https_url("HTTPS://Us%65r:P@ss@Pay.Alpha.Test:8443/a/./b/%2E%2e/c`d?x='1'#y`z");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->username, "Us%65r");
  EXPECT_EQ(url->password, "P%40ss");
  EXPECT_EQ(url->host, "pay.alpha.test");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/a/c%60d");
  EXPECT_EQ(url->query, "x=%271%27");
  EXPECT_EQ(url->fragment, "y%60z");
  EXPECT_EQ(url->href(), "https://Us%65r:P%40ss@pay.alpha.test:8443/a/c%60d?x=%271%27#y%60z");

  auto bare = parse_https_url("https:h.test?#");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->host, "h.test");
  EXPECT_EQ(bare->port, std::nullopt);
  EXPECT_EQ(bare->path, "/");
  EXPECT_EQ(bare->query, "");     // a lone "?" is an empty query, not none
  EXPECT_EQ(bare->fragment, "");  // likewise "#"
  EXPECT_EQ(parse_https_url("https://h.test:443")->port, std::nullopt);
}

TEST(HttpsUrlParser, SaysWhyItRefuses) {
  const std::vector<std::pair<std::string, UrlRefusal>> cases = {
      {"", UrlRefusal::not_a_url},
      {"1https://h.test/", UrlRefusal::not_a_url},
      {"h.test/x", UrlRefusal::not_a_url},
      {"https://", UrlRefusal::not_a_url},
      {"https://u@/x", UrlRefusal::not_a_url},
      {"https://h.test:65536/", UrlRefusal::not_a_url},
      {"https://h.test:4x/", UrlRefusal::not_a_url},
      {"https://h%2Fx.test/", UrlRefusal::not_a_url},
      {"http://h.test/", UrlRefusal::other_scheme},
      {"mailto:someone", UrlRefusal::other_scheme},
      {"https://[::1]/", UrlRefusal::not_modelled},
      {"https://10.0.0.1/", UrlRefusal::not_modelled},
      {"https://h.0x1f/", UrlRefusal::not_modelled},
      {"https://xn--80ak6aa92e.test/", UrlRefusal::not_modelled},
      {"https://\xd0\xb0.test/", UrlRefusal::not_modelled},
      {"https://%D0%B0.test/", UrlRefusal::not_modelled},
      {"https://h.test/a b", UrlRefusal::not_modelled},
      {"https://h.test\\x", UrlRefusal::not_modelled},
  };
  for (const auto& [text, why] : cases) {
    auto parsed = parse_https_url(text);
    ASSERT_FALSE(parsed) << text << " parsed as " << parsed->href();
    EXPECT_EQ(parsed.error(), why) << text;
  }
}

}  // namespace
}  // namespace orvane
