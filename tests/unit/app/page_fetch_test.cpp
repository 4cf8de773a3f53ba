// Which URLs and headers the page's fetch may use; refusals happen before any
// traffic, so no server is needed to prove them.
#include "platform/page_fetch.h"

#include <gtest/gtest.h>

namespace orvane::platform {
namespace {

// Scheme and host alone, with no path. The /api/v1/ prefix that accepted URLs share is not part of
// this value, so the scope check supplies it.
constexpr std::string_view kOrigin = "https://orvane-kell.invalid";

// Scope is judged on the normalised URL, not on the text as given. A path such as /api/v2/../v1/x
// is accepted because it resolves to /api/v1/x, while /api/v1/../admin is refused because it
// resolves outside. The prefix counts with its closing slash: /api/v1/ passes, /api/v1 and
// /api/v10 do not.
TEST(FetchScope, Table) {
  struct Case {
    std::string url;
    std::optional<std::string> normalised;  // nullopt: refused
  };
  // Scheme and host compare without regard to case, the path does not, so /api/V1/x is refused.
  // Port 443 vanishes whether written :443, :0443 or as a bare colon; 8443 is refused. The query
  // stays and the fragment goes.
  const std::vector<Case> cases = {
      {"https://orvane-kell.invalid/api/v1/status", "https://orvane-kell.invalid/api/v1/status"},
      {"https://orvane-kell.invalid/api/v1/news?page=2#top", "https://orvane-kell.invalid/api/v1/news?page=2"},
      {"HTTPS://ORVANE-KELL.INVALID/api/v1/x", "https://orvane-kell.invalid/api/v1/x"},
      {"https://orvane-kell.invalid:443/api/v1/x", "https://orvane-kell.invalid/api/v1/x"},
      {"https://orvane-kell.invalid/api/v1/a/../b", "https://orvane-kell.invalid/api/v1/b"},
      {"https://orvane-kell.invalid/api/v2/../v1/x", "https://orvane-kell.invalid/api/v1/x"},
      {"https://orvane-kell.invalid/api\\v1\\x", "https://orvane-kell.invalid/api/v1/x"},
      {"https://orvane-kell.invalid/api/v1/", "https://orvane-kell.invalid/api/v1/"},
      {"https://orvane-kell.invalid/api/v10", std::nullopt},
      {"https://orvane-kell.invalid/api/v10/x", std::nullopt},
      {"https://orvane-kell.invalid/api/v1", std::nullopt},
      {"https://orvane-kell.invalid/api/V1/x", std::nullopt},
      {"https://orvane-kell.invalid/api/v1/../admin", std::nullopt},
      {"https://orvane-kell.invalid/api/v1/%2e%2e/admin", std::nullopt},
      {"https://orvane-kell.invalid/api/v1/%2E./admin", std::nullopt},
      {"https://orvane-kell.invalid/api/v1/..%2fadmin", std::nullopt},
      {"https://orvane-kell.invalid/api/v1/..%5Cadmin", std::nullopt},
      {"https://user:pw@orvane-kell.invalid/api/v1/x", std::nullopt},
      {"https://orvane-kell.invalid@evil.example/api/v1/x", std::nullopt},
      {"https://orvane-kell.invalid:8443/api/v1/x", std::nullopt},
      {"https://orvane-kell.invalid:/api/v1/x", "https://orvane-kell.invalid/api/v1/x"},
      {"https://orvane-kell.invalid:0443/api/v1/x", "https://orvane-kell.invalid/api/v1/x"},
      {"http://orvane-kell.invalid/api/v1/x", std::nullopt},
      {"https://orvane-kell.invalid.evil.example/api/v1/x", std::nullopt},
      {"https://evil.example/api/v1/x", std::nullopt},
      {"https://orvane-kell%2einvalid/api/v1/x", std::nullopt},
      {"https:/orvane-kell.invalid/api/v1/x", std::nullopt},
      {"//orvane-kell.invalid/api/v1/x", std::nullopt},
      {"/api/v1/x", std::nullopt},
      {"https://orvane-kell.invalid/api/v1/x y", std::nullopt},
      {"https://orvane-kell.invalid/api/v1/\tx", std::nullopt},
      {"https://127.0.0.1/api/v1/x", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = fetch_url_in_scope(c.url, kOrigin);
    // This has to be an assertion that stops the test: the comparison below dereferences the
    // expected value, which is empty for a refused row.
    ASSERT_EQ(got.has_value(), c.normalised.has_value()) << c.url;
    if (got) {
      EXPECT_EQ(*got, *c.normalised) << c.url;
    } else {
      // Every refusal carries the same text, whichever rule the URL broke.
      EXPECT_EQ(got.error(), "fetch refused: URL outside the allowed scope");
    }
  }
}

TEST(FetchHeaders, Table) {
  struct Case {
    std::string name, value;
    bool ok;
  };
  // Line breaks, NUL and DEL spoil a value; a tab or an empty value does not. The NUL row passes
  // its length, 3, because a string built from the bare literal would end after the first letter.
  // The lower-case content-length row shows that reserved names match in any case.
  const std::vector<Case> cases = {
      {"Authorization", "Bearer abc", true},
      {"Content-Type", "application/json; charset=utf-8", true},
      {"X-Empty", "", true},
      {"X-Tab", "a\tb", true},
      {"X-Split", "a\r\nInjected: 1", false},
      {"X-Nul", std::string("a\0b", 3), false},
      {"X-Del", "a\x7f", false},
      {"Bad Name", "x", false},
      {"Bad:Name", "x", false},
      {"", "x", false},
      {"Host", "evil.example", false},
      {"content-length", "5", false},
      {"Transfer-Encoding", "chunked", false},
  };
  for (const Case& c : cases) EXPECT_EQ(check_fetch_header(c.name, c.value).has_value(), c.ok) << c.name;
}

TEST(PageFetch, RefusesBeforeAnyTraffic) {
  // The scope host resolves nowhere; a refusal must come from the checks, not the network.
  PageFetchSettings settings{std::string(kOrigin), "", {}};
  struct Case {
    PageFetchRequest request;
    std::string error;
  };
  // Each row breaks one rule and keeps the others, so the error text tells which check refused it.
  const std::vector<Case> cases = {
      {{"GET", "https://orvane-kell.invalid/api/v10", {}, ""}, "fetch refused: URL outside the allowed scope"},
      {{"GET", "https://orvane-kell.invalid/api/v1/x", {{"X-A", "1\n2"}}, ""}, "fetch refused: bad header value"},
      {{"TRACE", "https://orvane-kell.invalid/api/v1/x", {}, ""}, "fetch refused: method not allowed"},
  };
  for (const Case& c : cases) {
    auto got = page_fetch(settings, c.request);
    ASSERT_FALSE(got);
    // Comparing the exact text separates a refusal from a network error, which would also leave
    // the result without a value.
    EXPECT_EQ(got.error(), c.error);
  }
}

}  // namespace
}  // namespace orvane::platform
