// Which URLs and headers the page's fetch may use (refusals happen before any
// traffic, so no server is needed to prove them), what it sends and answers
// against a loopback HTTPS server, and whom it trusts.
#include "net/page_fetch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "net/built_in_roots.h"
#include "net/http_get_limited.h"
#include "support/https_test_server.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

constexpr std::string_view kOrigin = "https://orvane-kell.invalid";

TEST(FetchScope, Table) {
  struct Case {
    std::string url;
    // Compared as exact text, so an accepted row also fixes the canonical form: lower-case scheme
    // and host, no default port, no fragment, dot segments resolved and the query kept.
    std::optional<std::string> normalised;  // nullopt: refused
  };
  // Scope is judged on the resolved path: /api/v2/../v1/x becomes /api/v1/x and passes, while
  // /api/v1/../admin becomes /admin and fails. The slash after v1 belongs to the prefix, so
  // /api/v1 and /api/v10 both fail, and the path match is case-sensitive. An empty port and 0443
  // both amount to the default 443 and vanish, but 8443 is refused. Percent-encoded dots or
  // separators in a climb out of the prefix are refused, and so is user info, even in front of the
  // right host.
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
    // Stops the test at the first disagreement, which makes both dereferences below valid: if
    // `got` holds a URL, the row expects one.
    ASSERT_EQ(got.has_value(), c.normalised.has_value()) << c.url;
    if (got) {
      EXPECT_EQ(*got, *c.normalised) << c.url;
    } else {
      EXPECT_EQ(got.error(), "fetch refused: URL outside the allowed scope");
    }
  }
}

TEST(FetchHeaders, Table) {
  struct Case {
    std::string name, value;
    bool ok;
  };
  // The explicit length 3 keeps the NUL inside the X-Nul value; built from a plain C string it
  // would end as "a", which is acceptable. A tab passes, while CR LF, NUL and DEL do not. Names
  // fail when empty or when they hold a space or colon, and the lower-case content-length shows
  // that the ban on reserved names does not depend on the usual capitals.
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

// Shows that `page_fetch` itself applies the URL and header rules plus a method check. Each row
// breaks one rule and keeps the other parts acceptable, so its message comes from that rule alone.
TEST(PageFetch, RefusesBeforeAnyTraffic) {
  // The scope host resolves nowhere; a refusal must come from the checks, not the network.
  PageFetchSettings settings{std::string(kOrigin), "", {}};
  struct Case {
    PageFetchRequest request;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"GET", "https://orvane-kell.invalid/api/v10", {}, ""}, "fetch refused: URL outside the allowed scope"},
      {{"GET", "https://orvane-kell.invalid/api/v1/x", {{"X-A", "1\n2"}}, ""}, "fetch refused: bad header value"},
      {{"TRACE", "https://orvane-kell.invalid/api/v1/x", {}, ""}, "fetch refused: method not allowed"},
  };
  for (const Case& c : cases) {
    auto got = page_fetch(settings, c.request);
    // A failed host lookup would also leave `got` without a value; the exact text compared next is
    // what separates a refusal from a network error.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
  }
}

// ---- against a loopback server ----

using test::HttpsTestServer;
using test::ScriptedResponse;
using test::TestCertificateAuthority;

// The certificate, the origin and the connection mapping must all carry this one name, or the
// mapping would not apply or the certificate check would reject the host.
constexpr const char* kApiHost = "api.orvane.test";

class PageFetchServer : public testing::Test {
 protected:
  PageFetchServer() : server_(authority_.issue_server_certificate({kApiHost})) {
    settings_.origin = std::string("https://") + kApiHost;
    settings_.ca_pem = authority_.certificate_pem();
    settings_.connect_to = {server_.connect_to(kApiHost)};
  }
  static std::string api(std::string_view path) { return std::string("https://") + kApiHost + "/api/v1/" + std::string(path); }
  // Matches the name by exact case and returns the first hit; nullopt means absent, which stays
  // distinct from a header with an empty value.
  static std::optional<std::string> header(const Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers)
      if (key == name) return value;
    return std::nullopt;
  }

  // Must be declared before server_: members are initialised in declaration order, and the
  // server's certificate is issued by this authority.
  TestCertificateAuthority authority_;
  HttpsTestServer server_;
  PageFetchSettings settings_;
};

TEST_F(PageFetchServer, SendsTheMethodHeadersAndBodyAndAnswersStatusHeadersAndBody) {
  ScriptedResponse created = ScriptedResponse::with_body("{\"id\":7}");
  created.status = 201;
  created.headers = {{"X-Request-Id", "abc"}};
  server_.route("/api/v1/items", created);
  const std::string body("a\0b", 3);  // bytes, not text

  const auto got = page_fetch(settings_, {"POST", api("items"), {{"Content-Type", "application/json"}, {"X-Empty", ""}}, body});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->status, 201);
  EXPECT_EQ(got->url, api("items"));
  EXPECT_EQ(got->body, "{\"id\":7}");
  EXPECT_EQ(header(got->headers, "X-Request-Id"), "abc");

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, body);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // libcurl reads "X-Empty:" with nothing after the colon as an order to leave the header out and
  // sends an empty one only when given "X-Empty;", so this value needs separate handling.
  EXPECT_EQ(requests[0].header("X-Empty"), "") << "an empty value is sent, not dropped";
}

TEST_F(PageFetchServer, RedirectsAreFollowedInsideTheScopeOnly) {
  ScriptedResponse to_inside = ScriptedResponse::with_status(303);
  to_inside.headers = {{"Location", "/api/v1/target"}};
  ScriptedResponse to_outside = ScriptedResponse::with_status(302);
  to_outside.headers = {{"Location", "/admin"}};
  server_.route("/api/v1/moved", to_inside);
  server_.route("/api/v1/escape", to_outside);
  server_.route("/api/v1/target", ScriptedResponse::with_body("here"));
  // Because this route exists, a followed redirect would be answered and counted, which gives the
  // zero count below its meaning.
  server_.route("/admin", ScriptedResponse::with_body("secret"));

  const auto moved = page_fetch(settings_, {"POST", api("moved"), {}, "form"});
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->status, 200);
  EXPECT_EQ(moved->url, api("target"));
  EXPECT_EQ(moved->body, "here");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "GET") << "a 303 continues as a GET";
  EXPECT_EQ(requests[1].body, "");

  EXPECT_EQ(page_fetch(settings_, {"GET", api("escape"), {}, ""}), fail("fetch refused: URL outside the allowed scope"));
  // The error text alone could also come from a check made after the fetch; the zero count shows
  // the target was not requested.
  EXPECT_EQ(server_.request_count("/admin"), 0u);
}

// ---- the trust rule: the page trusts the system's roots, downloads only the built-in ones ----

// Sets an environment variable for one test and puts the old value back.
class ScopedEnvironment {
 public:
  // Copies the old value before calling set, since the pointer from getenv may no longer hold it
  // once the variable changes.
  ScopedEnvironment(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  // For a variable that was absent, old_ holds no value, so it is removed again instead of being
  // left as an empty string.
  ~ScopedEnvironment() { set(old_); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Just the pointer is kept and the destructor uses it again, so the name must outlive the
  // object, as a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

// Turns the list into a map for lookup by id. A repeated id fails the test and keeps the first
// value, whereas libcurl would apply the last one, so a duplicate would make the lookups
// misleading.
std::map<CURLoption, CurlOption::Value> options_by_id(const CurlOptions& options) {
  std::map<CURLoption, CurlOption::Value> by_id;
  for (const CurlOption& option : options) EXPECT_TRUE(by_id.emplace(option.id, option.value).second) << option.id;
  return by_id;
}

TEST(TrustRule, ProductionPageFetchUsesTheSystemStoreAndDownloadsOnlyTheBuiltInRoots) {
  // OpenSSL consults these two variables before its compiled-in paths, so a value inherited from
  // the shell would change the page's paths expected below.
  const ScopedEnvironment no_file("SSL_CERT_FILE", std::nullopt);
  const ScopedEnvironment no_dir("SSL_CERT_DIR", std::nullopt);
  const ProductSettings product = built_in_product_settings();
  PageFetchTransfer page_transfer;
  const PageFetchSettings page_settings{"https://" + product.product_host, product.ca_pem, product.connect_to};
  const auto page = options_by_id(
      page_fetch_options(page_settings, {"GET", "https://" + product.product_host + "/api/v1/x", {}, ""}, &page_transfer));
  int download_transfer = 0;
  const DownloadSettings settings = download_settings(product);  // the options point into it
  const auto download =
      options_by_id(download_options(settings, "https://" + product.product_host + "/f", &download_transfer));

  // What both pin: verification, https only, no redirect followed by libcurl, no test mapping.
  for (const auto* options : {&page, &download}) {
    // at() throws when an option is missing, so these four have to be set explicitly and not left
    // to libcurl's defaults.
    EXPECT_TRUE(options->at(CURLOPT_SSL_VERIFYPEER) == CurlOption::Value(1L));
    EXPECT_TRUE(options->at(CURLOPT_SSL_VERIFYHOST) == CurlOption::Value(2L));
    EXPECT_TRUE(options->at(CURLOPT_PROTOCOLS_STR) == CurlOption::Value(std::string("https")));
    // If libcurl followed redirects, the next hop would be requested before `page_fetch` could
    // test its URL against the scope.
    EXPECT_TRUE(options->at(CURLOPT_FOLLOWLOCATION) == CurlOption::Value(0L));
    EXPECT_FALSE(options->contains(CURLOPT_CONNECT_TO));
    EXPECT_FALSE(options->contains(CURLOPT_SSL_OPTIONS)) << "no native store, no relaxed revocation";
  }
  // The page: the system's bundle file and folder, as OpenSSL (and Debian's libcurl) find them.
  EXPECT_TRUE(page.at(CURLOPT_CAINFO) == CurlOption::Value(std::string("/usr/lib/ssl/cert.pem")));
  EXPECT_TRUE(page.at(CURLOPT_CAPATH) == CurlOption::Value(std::string("/usr/lib/ssl/certs")));
  EXPECT_FALSE(page.contains(CURLOPT_CAINFO_BLOB));
  // The downloads: the roots compiled in and nothing else.
  EXPECT_TRUE(download.at(CURLOPT_CAINFO_BLOB) == CurlOption::Value(CurlOption::Blob{built_in_root_certificates()}));
  // Null has to be set explicitly, because libcurl may carry a default certificate folder from its
  // build, whose roots would otherwise count as well.
  EXPECT_TRUE(download.at(CURLOPT_CAPATH) == CurlOption::Value(nullptr));
  EXPECT_FALSE(download.contains(CURLOPT_CAINFO));
}

TEST(TrustRule, ARootTheSystemTrustsServesThePageButNoDownload) {
  TestCertificateAuthority authority("Root The System Trusts");
  HttpsTestServer server(authority.issue_server_certificate({kApiHost}));
  server.route("/api/v1/status", ScriptedResponse::with_body("ok"));
  server.route("/patch/client/client-patch.json", ScriptedResponse::with_body("{}"));
  // Declared ahead of the two environment objects, so it is destroyed after them and the variables
  // stop naming its files first.
  const test::TempDir dir;
  // The system's store is this authority alone: OpenSSL's own variables point there.
  const ScopedEnvironment file("SSL_CERT_FILE", dir.write("system/roots.pem", authority.certificate_pem()).string());
  std::filesystem::create_directories(dir / "system-dir");
  // The empty folder is needed too: with SSL_CERT_FILE alone set, OpenSSL would still look in its
  // default folder for the machine's roots.
  const ScopedEnvironment folder("SSL_CERT_DIR", (dir / "system-dir").string());

  // Production settings but the loopback mapping: no root is injected into either request.
  ProductSettings product = built_in_product_settings();
  product.product_host = kApiHost;
  product.connect_to = {server.connect_to(kApiHost)};
  const PageFetchSettings page_settings{"https://" + product.product_host, product.ca_pem, product.connect_to};
  ASSERT_TRUE(page_settings.ca_pem.empty()) << "production injects no root into the page's fetch";

  const auto page = page_fetch(page_settings, {"GET", "https://api.orvane.test/api/v1/status", {}, ""});
  // This success shows that the mapping, host name and certificate all work, leaving the missing
  // root to explain the failed download below.
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->body, "ok");

  const Download download = http_get_limited(download_settings(product), "https://api.orvane.test/patch/client/client-patch.json",
                                             1000, [](std::string_view) { return true; });
  EXPECT_EQ(download.body, fail(std::string(download_text::no_connection)));
  EXPECT_EQ(download.http, 0);
  EXPECT_EQ(server.request_count("/patch/client/client-patch.json"), 0u) << "nothing is sent over an untrusted connection";
  EXPECT_EQ(server.request_count("/api/v1/status"), 1u);
}

}  // namespace
}  // namespace orvane
