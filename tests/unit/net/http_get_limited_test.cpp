#include "net/http_get_limited.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "net/built_in_roots.h"
#include "net/download_state.h"
#include "support/https_test_server.h"

namespace orvane {
namespace {

using test::HttpsTestServer;
using test::ScriptedResponse;
using test::TestCertificateAuthority;
using Framing = ScriptedResponse::Framing;
using Ending = ScriptedResponse::Ending;

constexpr const char* host = "patch.orvane.test";
const UrlRule allow_all = [](std::string_view) { return true; };

std::string text(std::string_view view) { return std::string(view); }

// A body whose bytes differ from chunk to chunk, so a lost or repeated chunk shows.
std::string body_of(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return body;
}

ScriptedResponse framed(const std::string& body, Framing framing, std::size_t chunk_size = 16 * 1024) {
  ScriptedResponse response = ScriptedResponse::with_body(body, chunk_size);
  response.framing = framing;
  return response;
}

const char* name_of(Framing framing) {
  switch (framing) {
    case Framing::content_length: return "announced";
    case Framing::chunked: return "chunked";
    case Framing::until_close: return "until close";
  }
  return "?";
}

// Waits (bounded) until `condition` holds; a step of the loopback server, not a deadline.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 5000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

class HttpGetLimitedTest : public testing::Test {
 protected:
  HttpGetLimitedTest() : server_(authority_.issue_server_certificate({host})) {
    settings_.product_host = host;
    settings_.ca_pem = authority_.certificate_pem();
    settings_.connect_to = {server_.connect_to(host)};
    settings_.connect_timeout = std::chrono::seconds(30);  // generous: only the failure cases below shorten them
    settings_.total_timeout = std::chrono::seconds(60);
  }
  void SetUp() override { reset_state(); }
  void TearDown() override { reset_state(); }
  static void reset_state() {
    BUSY_FLAG = false;
    GAME_FIRST_FLAG = false;
    DOWNLOAD_PROGRESS.set(0, 0);
  }

  Download download(const std::string& path, std::uint64_t limit) {
    return http_get_limited(settings_, std::string("https://") + host + path, limit, allow_all);
  }
  Result<std::string> get(const std::string& path, std::uint64_t limit) { return download(path, limit).body; }

  TestCertificateAuthority authority_;
  HttpsTestServer server_;
  DownloadSettings settings_;
};

TEST_F(HttpGetLimitedTest, BodyOfExactlyTheLimitIsAcceptedOneByteMoreIsRefused) {
  for (const Framing framing : {Framing::content_length, Framing::chunked, Framing::until_close}) {
    for (const std::uint64_t limit : {std::uint64_t{1000}, std::uint64_t{70'000}}) {
      SCOPED_TRACE(testing::Message() << name_of(framing) << ", limit " << limit);
      const std::string exact = body_of(limit);
      const std::string over = body_of(limit + 1);
      server_.route("/exact", framed(exact, framing, 4096));
      server_.route("/over", framed(over, framing, 4096));

      const Result<std::string> accepted = get("/exact", limit);
      ASSERT_TRUE(accepted) << accepted.error();
      EXPECT_EQ(*accepted, exact);
      EXPECT_EQ(get("/over", limit), fail(text(download_text::too_large)));
    }
  }
}

TEST_F(HttpGetLimitedTest, AnnouncedLengthAboveTheLimitIsRefusedBeforeTheBody) {
  // Headers only, then silence: a client that waited for the body would time out instead.
  ScriptedResponse response;
  response.announced_length = 70'001;
  response.ending = Ending::stall;
  server_.route("/large", response);
  DOWNLOAD_PROGRESS.set(3, 4);

  const Download large = download("/large", 70'000);
  EXPECT_EQ(large.body, fail(text(download_text::too_large)));
  EXPECT_EQ(large.http, 200);
  EXPECT_EQ(DOWNLOAD_PROGRESS.received, 3u) << "progress starts only after the length passed";
  EXPECT_EQ(DOWNLOAD_PROGRESS.total, 4u);
}

TEST_F(HttpGetLimitedTest, StatusOtherThan200EndsWithOneRequestAndIsRecorded) {
  struct Case {
    int status;
    std::string_view expected;
  };
  for (const Case& c : {Case{404, download_text::not_found}, Case{503, download_text::not_served},
                        Case{301, download_text::not_served}, Case{302, download_text::not_served},
                        Case{500, download_text::not_served}}) {
    SCOPED_TRACE(c.status);
    const std::string path = "/status-" + std::to_string(c.status);
    ScriptedResponse response = ScriptedResponse::with_status(c.status, "answer body");
    response.headers = {{"Location", std::string("https://") + host + "/target"}};
    server_.route(path, response);
    server_.route("/target", ScriptedResponse::with_body("moved here"));

    const Download answered = download(path, 1000);
    EXPECT_EQ(answered.body, fail(text(c.expected)));
    EXPECT_EQ(answered.http, c.status);
    EXPECT_EQ(server_.request_count(path), 1u) << "no retry";
    EXPECT_EQ(server_.request_count("/target"), 0u) << "redirects are not followed";
  }
}

TEST_F(HttpGetLimitedTest, CertificateThatDoesNotVerifyMeansNoConnection) {
  TestCertificateAuthority other_authority("Someone Else's Root");
  HttpsTestServer other_name(authority_.issue_server_certificate({"other.orvane.test"}));
  other_name.route("/file", ScriptedResponse::with_body("secret"));
  server_.route("/file", ScriptedResponse::with_body("secret"));

  const auto context_for = [](std::string ca_pem, std::string connect_to) {
    Context context;
    context.product.product_host = host;
    context.product.ca_pem = std::move(ca_pem);
    context.product.connect_to = {std::move(connect_to)};
    return context;
  };
  const std::string url = std::string("https://") + host + "/file";
  ASSERT_TRUE(http_get_limited(context_for(authority_.certificate_pem(), server_.connect_to(host)), url, 1000,
                               allow_all)
                  .body)
      << "with the test root the same request goes through";

  struct Case {
    const char* what;
    std::optional<std::string> ca_pem;  // none: no test root injected, as in production
    std::string connect_to;
  };
  for (const Case& c : std::vector<Case>{
           {"root of another authority", other_authority.certificate_pem(), server_.connect_to(host)},
           {"certificate for another host name", authority_.certificate_pem(), other_name.connect_to(host)},
           {"no test root injected", std::nullopt, server_.connect_to(host)},
       }) {
    SCOPED_TRACE(c.what);
    const Download refused = http_get_limited(context_for(c.ca_pem.value_or(""), c.connect_to), url, 1000, allow_all);
    EXPECT_EQ(refused.body, fail(text(download_text::no_connection)));
    EXPECT_EQ(refused.http, 0) << "no response was received";
  }
  EXPECT_EQ(server_.requests().size(), 1u) << "nothing is sent over an unverified connection";
  EXPECT_TRUE(other_name.requests().empty());
}

TEST_F(HttpGetLimitedTest, BrokenOrStalledTransferMeansNoConnection) {
  const std::string body = body_of(8000);
  struct Case {
    const char* what;
    Framing framing;
    Ending ending;
  };
  for (const Case& c : {Case{"announced length, connection closes early", Framing::content_length, Ending::close},
                        Case{"chunked, connection closes early", Framing::chunked, Ending::close},
                        Case{"announced length, body stalls", Framing::content_length, Ending::stall},
                        Case{"chunked, body stalls", Framing::chunked, Ending::stall}}) {
    SCOPED_TRACE(c.what);
    ScriptedResponse response = framed(body, c.framing, 1000);
    response.ending = c.ending;
    response.chunks_before_ending = 3;
    server_.route("/broken", response);
    DownloadSettings settings = settings_;
    settings.total_timeout = std::chrono::milliseconds(300);  // test setting; production waits 600 s

    EXPECT_EQ(http_get_limited(settings, std::string("https://") + host + "/broken", 10'000, allow_all).body,
              fail(text(download_text::no_connection)));
  }
}

TEST_F(HttpGetLimitedTest, BodyWithoutLengthEndsWhereTheConnectionEnds) {
  // Nothing tells a cut from the end here; the callers compare size and digest.
  const std::string body = body_of(8000);
  ScriptedResponse response = framed(body, Framing::until_close, 1000);
  response.ending = Ending::close;
  response.chunks_before_ending = 3;
  server_.route("/cut", response);

  const Result<std::string> received = get("/cut", 10'000);
  ASSERT_TRUE(received) << received.error();
  EXPECT_EQ(*received, body.substr(0, 3000));
}

TEST_F(HttpGetLimitedTest, StalledHandshakeEndsAtTheConnectTimeout) {
  server_.stall_handshakes(true);
  DownloadSettings settings = settings_;
  settings.connect_timeout = std::chrono::milliseconds(200);  // test setting; production waits 10 s
  EXPECT_EQ(http_get_limited(settings, std::string("https://") + host + "/file", 1000, allow_all).body,
            fail(text(download_text::no_connection)));
}

TEST_F(HttpGetLimitedTest, ProgressOnlyForLimitsFrom65537) {
  const std::string body = body_of(5000);
  server_.route("/announced", framed(body, Framing::content_length));
  server_.route("/chunked", framed(body, Framing::chunked));
  struct Case {
    const char* path;
    std::uint64_t limit;
    std::uint64_t received, total;  // 7 and 9: untouched
  };
  ScriptedResponse with_trailer = framed(body, Framing::chunked);
  with_trailer.trailers = {{"X-Checksum", "0123"}};
  server_.route("/trailer", with_trailer);
  for (const Case& c : {Case{"/announced", 65'536, 7, 9}, Case{"/chunked", 65'536, 7, 9},
                        Case{"/trailer", 65'537, 5000, 65'537},
                        Case{"/announced", 65'537, 5000, 5000}, Case{"/chunked", 65'537, 5000, 65'537},
                        Case{"/chunked", 1'000'000, 5000, 1'000'000}}) {
    SCOPED_TRACE(testing::Message() << c.path << ", limit " << c.limit);
    DOWNLOAD_PROGRESS.set(7, 9);
    ASSERT_TRUE(get(c.path, c.limit));
    EXPECT_EQ(DOWNLOAD_PROGRESS.received, c.received);
    EXPECT_EQ(DOWNLOAD_PROGRESS.total, c.total);
  }
}

TEST_F(HttpGetLimitedTest, ProgressStartsAtZeroOfTheAnnouncedTotalAndStaysWhenTheDownloadFails) {
  ScriptedResponse response;
  response.announced_length = 1000;
  response.ending = Ending::close;  // headers, then the connection breaks
  server_.route("/file", response);
  DOWNLOAD_PROGRESS.set(7, 9);

  EXPECT_EQ(get("/file", 65'537), fail(text(download_text::no_connection)));
  EXPECT_EQ(DOWNLOAD_PROGRESS.received, 0u);
  EXPECT_EQ(DOWNLOAD_PROGRESS.total, 1000u);
}

TEST_F(HttpGetLimitedTest, ProgressFollowsEveryChunk) {
  const std::string body = body_of(40'000);
  ScriptedResponse response = framed(body, Framing::chunked, 10'000);
  std::vector<std::uint64_t> seen;
  response.between_chunks = [&](std::size_t index) {
    const std::uint64_t sent = (index + 1) * 10'000;
    EXPECT_TRUE(eventually([&] { return DOWNLOAD_PROGRESS.received == sent; })) << "after chunk " << index;
    EXPECT_EQ(DOWNLOAD_PROGRESS.total, 100'000u) << "no announced length: the limit is the total";
    seen.push_back(update_online_progress());
  };
  server_.route("/file", response);

  ASSERT_TRUE(get("/file", 100'000));
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{10, 20, 30}));
  EXPECT_EQ(update_online_progress(), 40u);
}

TEST_F(HttpGetLimitedTest, GameFirstStopsTheDownloadAtTheNextChunk) {
  const std::string body = body_of(3 * 70'000);
  ScriptedResponse response = framed(body, Framing::content_length, 70'000);
  response.between_chunks = [&](std::size_t index) {
    if (index != 0) return;
    // A patch synchronisation starts waiting once the first chunk is in.
    EXPECT_TRUE(eventually([] { return DOWNLOAD_PROGRESS.received == 70'000; }));
    GAME_FIRST_FLAG = true;
  };
  server_.route("/file", response);

  EXPECT_EQ(get("/file", 1'000'000), fail(text(download_text::game_first)));
  EXPECT_EQ(DOWNLOAD_PROGRESS.received, 70'000u) << "the chunk that met the flag was not taken";
  EXPECT_EQ(DOWNLOAD_PROGRESS.total, body.size());
}

// Sleeps until BUSY_FLAG is free (bounded), as a waiting patch synchronisation would.
class UntilFreeClock final : public Clock {
 public:
  std::chrono::system_clock::time_point system_now() override { return {}; }
  std::chrono::steady_clock::time_point steady_now() override { return {}; }
  void sleep_for(std::chrono::milliseconds) override {
    ++sleeps;
    eventually([] { return !BUSY_FLAG; });
  }
  std::atomic<int> sleeps{0};
};

TEST_F(HttpGetLimitedTest, WaitingSynchronisationStopsTheRunningDownloadAndTakesOver) {
  std::atomic<bool> first_chunk_taken = false;
  ScriptedResponse response = framed(body_of(3 * 70'000), Framing::content_length, 70'000);
  response.between_chunks = [&](std::size_t index) {
    if (index != 0) return;
    EXPECT_TRUE(eventually([] { return DOWNLOAD_PROGRESS.received == 70'000; })) << "the first chunk is in";
    first_chunk_taken = true;
    EXPECT_TRUE(eventually([] { return GAME_FIRST_FLAG.load(); })) << "the waiter has begun";
  };
  server_.route("/file", response);

  BusyFlagGuard holder = try_take_busy_flag();
  ASSERT_TRUE(holder.taken());
  start_download_run(holder);

  UntilFreeClock clock;
  std::optional<BusyFlagGuard> waiter_guard;
  std::thread waiter([&] {
    eventually([&] { return first_chunk_taken.load(); });
    waiter_guard.emplace(wait_for_busy_flag(clock));
    if (waiter_guard->taken()) start_download_run(*waiter_guard);
  });

  EXPECT_EQ(get("/file", 1'000'000), fail(text(download_text::game_first)));
  holder.release_busy_flag();  // as the holder does on its way out
  waiter.join();

  ASSERT_TRUE(waiter_guard);
  EXPECT_TRUE(waiter_guard->taken());
  EXPECT_GE(clock.sleeps, 1);
  EXPECT_FALSE(GAME_FIRST_FLAG) << "the new holder clears the flag it waited under";
  EXPECT_EQ(DOWNLOAD_PROGRESS.total, 0u);
}

TEST_F(HttpGetLimitedTest, GameFirstIsLookedAtOnlyWhenAChunkArrives) {
  server_.route("/empty", ScriptedResponse::with_body(""));
  server_.route("/file", ScriptedResponse::with_body("x"));
  GAME_FIRST_FLAG = true;

  const Result<std::string> empty = get("/empty", 1000);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(get("/file", 1000), fail(text(download_text::game_first)));
}

TEST_F(HttpGetLimitedTest, LimitIsCheckedBeforeGameFirst) {
  server_.route("/file", framed(body_of(2000), Framing::chunked));
  GAME_FIRST_FLAG = true;
  EXPECT_EQ(get("/file", 1000), fail(text(download_text::too_large)));
}

TEST_F(HttpGetLimitedTest, RequestIsOnePlainGetWithoutOwnHeaders) {
  server_.route("/patch/client/client-patch.json", ScriptedResponse::with_body("{}"));
  const Download got =
      http_get_limited(settings_, std::string("https://") + host + ":443/patch/client/client-patch.json?x=1", 1000,
                       allow_all);
  ASSERT_TRUE(got.body) << got.body.error();
  EXPECT_EQ(*got.body, "{}");
  EXPECT_EQ(got.http, 200);

  const std::vector<test::LoggedRequest> requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/patch/client/client-patch.json?x=1");
  EXPECT_EQ(requests[0].header("Host"), host);
  EXPECT_FALSE(requests[0].header("User-Agent"));
}

TEST_F(HttpGetLimitedTest, ForeignAddressesAreRefusedWithoutARequest) {
  for (const std::string url : {
           "http://patch.orvane.test/file",
           "https://patch.orvane.test:8443/file",
           "https://patch.orvane.test:80/file",
           "https://cdn.patch.orvane.test/file",
           "https://patch.orvane.test./file",
           "https://orvane.test/file",
           "https://patch.orvane.test.evil.example/file",
           "https://evil.example/patch.orvane.test",
           "https://patch.orvane.test@evil.example/file",
           "ftp://patch.orvane.test/file",
           "https:///file",
           "patch.orvane.test/file",
           "not a url",
           "",
       }) {
    EXPECT_EQ(http_get_limited(settings_, url, 1000, allow_all).body, fail(text(download_text::foreign_address))) << url;
  }
  EXPECT_EQ(http_get_limited(settings_, std::string("https://patch.orvane.test/fi\0le", 31), 1000, allow_all).body,
            fail(text(download_text::foreign_address)));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(HttpGetLimitedTest, AddressesOfTheProductHostOnPort443AreAccepted) {
  for (const std::string url : {
           "https://patch.orvane.test/file",
           "https://patch.orvane.test:443/file",
           "https://patch.orvane.test:0443/file",
           "HTTPS://PATCH.Orvane.TEST/file",
       }) {
    const Result<std::string> checked = checked_download_url(url, host, allow_all);
    ASSERT_TRUE(checked) << url;
    EXPECT_EQ(*checked, "https://patch.orvane.test/file") << url;
  }
}

TEST_F(HttpGetLimitedTest, RuleSeesTheUrlExactlyAsPassedAndCanRefuseIt) {
  server_.route("/file", ScriptedResponse::with_body("x"));
  std::vector<std::string> seen;
  const UrlRule refuse = [&](std::string_view url) {
    seen.emplace_back(url);
    return false;
  };
  const std::string url = "https://patch.orvane.test:443/file";
  EXPECT_EQ(http_get_limited(settings_, url, 1000, refuse).body, fail(text(download_text::foreign_address)));
  EXPECT_EQ(seen, std::vector<std::string>{url});
  EXPECT_TRUE(server_.requests().empty());
}

// ---- the options of the easy handle ----

std::map<CURLoption, CurlOption::Value> options_by_id(const std::vector<CurlOption>& options) {
  std::map<CURLoption, CurlOption::Value> by_id;
  for (const CurlOption& option : options) EXPECT_TRUE(by_id.emplace(option.id, option.value).second) << option.id;
  return by_id;
}

TEST(DownloadOptions, ProductionPinsVerificationHttpsOnlyNoRedirectsAndNoConnectTo) {
  Context context;
  context.product = built_in_product_settings();
  const DownloadSettings settings = download_settings(context.product);
  int transfer = 0;
  const auto options = options_by_id(download_options(settings, "https://" + settings.product_host + "/f", &transfer));

  const std::map<CURLoption, CurlOption::Value> pinned{
      {CURLOPT_URL, "https://" + settings.product_host + "/f"},
      {CURLOPT_HTTPGET, 1L},
      {CURLOPT_PROTOCOLS_STR, std::string("https")},
      {CURLOPT_REDIR_PROTOCOLS_STR, std::string("https")},
      {CURLOPT_FOLLOWLOCATION, 0L},
      {CURLOPT_SSL_VERIFYPEER, 1L},
      {CURLOPT_SSL_VERIFYHOST, 2L},
      {CURLOPT_CAINFO_BLOB, CurlOption::Blob{built_in_root_certificates()}},
      {CURLOPT_CAPATH, nullptr},
      {CURLOPT_CONNECTTIMEOUT_MS, 10'000L},
      {CURLOPT_TIMEOUT_MS, 600'000L},
      {CURLOPT_NOSIGNAL, 1L},
      {CURLOPT_HEADERDATA, static_cast<void*>(&transfer)},
      {CURLOPT_WRITEDATA, static_cast<void*>(&transfer)},
  };
  for (const auto& [id, value] : pinned) {
    ASSERT_TRUE(options.contains(id)) << "option " << id << " missing";
    EXPECT_TRUE(options.at(id) == value) << "option " << id;
  }
  for (const CURLoption absent : {CURLOPT_CONNECT_TO, CURLOPT_RESOLVE, CURLOPT_USERAGENT, CURLOPT_HTTPHEADER,
                                  CURLOPT_CAINFO, CURLOPT_SSL_OPTIONS, CURLOPT_PROXY_SSL_VERIFYPEER})
    EXPECT_FALSE(options.contains(absent)) << "option " << absent << " must not be set";
  EXPECT_EQ(options.size(), pinned.size() + 2) << "the two callbacks besides the pinned options";
  EXPECT_TRUE(options.contains(CURLOPT_HEADERFUNCTION));
  EXPECT_TRUE(options.contains(CURLOPT_WRITEFUNCTION));
}

TEST(DownloadOptions, BuiltInRootsAreTheConfiguredBundle) {
  const std::string_view roots = built_in_root_certificates();
  EXPECT_NE(roots.find("-----BEGIN CERTIFICATE-----"), std::string_view::npos);
  EXPECT_EQ(download_settings(built_in_product_settings()).ca_pem, roots);
  ProductSettings injected;
  injected.ca_pem = "test root";
  injected.connect_to = {"a:443:127.0.0.1:1"};
  EXPECT_EQ(download_settings(injected).ca_pem, "test root");
  EXPECT_EQ(download_settings(injected).connect_to, injected.connect_to);
}

}  // namespace
}  // namespace orvane
