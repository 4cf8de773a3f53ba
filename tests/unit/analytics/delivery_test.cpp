// Statistics delivery against an HTTPS server on loopback whose certificate
// comes from a test authority: the request as it arrives, and every outcome
// dropped without harm.
#include "analytics/delivery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "analytics/events.h"
#include "analytics/session.h"
#include "analytics/start.h"
#include "platform/system_info.h"
#include "support/fake_clock.h"
#include "support/https_test_server.h"
#include "support/temp_dir.h"
#include "support/threads.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::HttpsTestServer;
using test::ScriptedResponse;
using test::TestCertificateAuthority;

constexpr const char* kHost = "site.orvane.test";

// Waits (bounded) until `condition` holds: the server's pace, not a deadline.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 10'000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return condition();
}

class DeliveryTest : public testing::Test {
 protected:
  DeliveryTest() : server(authority.issue_server_certificate({kHost})) {
    product.product_host = kHost;
    product.ca_pem = authority.certificate_pem();
    product.connect_to = {server.connect_to(kHost)};
    server.route(std::string(kStatsPath), ScriptedResponse::with_body(R"({"ok":true})"));
  }
  DeliverySettings settings() const { return delivery_settings(product, "0.2.42"); }
  static Json event(const char* name) {
    return build_analytics_event("0123456789abcdef0123456789abcdef", "0.2.42", "/launcher/home", "",
                                 std::string(name), std::nullopt);
  }

  TestCertificateAuthority authority;
  HttpsTestServer server;
  ProductSettings product;
};

TEST_F(DeliveryTest, PathHeadersAndBody) {
  const Json sent = event("launch");
  post_analytics_event(settings(), sent);
  const std::vector<test::LoggedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const test::LoggedRequest& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/stats/api/send");
  EXPECT_EQ(request.header("Host"), kHost);
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("User-Agent"),
            "Mozilla/5.0 (" + platform::user_agent_platform() + ") OrvaneKellLauncher/0.2.42");
  EXPECT_EQ(request.header("Expect"), std::nullopt);
  EXPECT_EQ(request.body, to_compact(sent));
  EXPECT_TRUE(request.body.starts_with("{\"payload\":{\"data\":{\"version\":\"0.2.42\"},\"hostname\":"));
  EXPECT_TRUE(request.body.ends_with("},\"type\":\"event\"}"));
}

TEST_F(DeliveryTest, ARedirectIsNotFollowedAndAnErrorIsIgnored) {
  ScriptedResponse moved = ScriptedResponse::with_status(302);
  moved.headers.push_back({"Location", "https://" + std::string(kHost) + "/elsewhere"});
  server.route(std::string(kStatsPath), moved);
  server.route("/elsewhere", ScriptedResponse::with_body("{}"));
  post_analytics_event(settings(), event("click"));
  EXPECT_EQ(server.request_count(std::string(kStatsPath)), 1u);
  EXPECT_EQ(server.request_count("/elsewhere"), 0u);

  server.route(std::string(kStatsPath), ScriptedResponse::with_status(500, "broken"));
  post_analytics_event(settings(), event("click"));
  post_analytics_event(settings(), event("launch"));  // the next event still goes
  EXPECT_EQ(server.request_count(std::string(kStatsPath)), 3u);
}

TEST_F(DeliveryTest, AForeignCertificateGetsNoRequest) {
  TestCertificateAuthority stranger("Stranger Root");
  product.ca_pem = stranger.certificate_pem();
  post_analytics_event(settings(), event("launch"));
  EXPECT_EQ(server.requests().size(), 0u);
}

// The fault: a POST left to libcurl's own connect time-out (300 s), or to the
// fixed ones (4 s) in place of the settings'. Either takes at least 4 s; this
// one ends at 0.3 s, so half the fixed connect time-out keeps room for load.
TEST_F(DeliveryTest, ABlackHoledEndpointEndsAtTheTimeOut) {
  server.stall_handshakes(true);
  DeliverySettings quick = settings();
  quick.connect_timeout = 200ms;
  quick.total_timeout = 300ms;
  const auto before = std::chrono::steady_clock::now();
  post_analytics_event(quick, event("launch"));
  EXPECT_LT(std::chrono::steady_clock::now() - before, DeliverySettings{}.connect_timeout / 2);
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(DeliveryTest, TheDefaultSettingsKeepTheFixedTimeOuts) {
  const DeliverySettings defaults = settings();
  EXPECT_EQ(defaults.connect_timeout, 4s);
  EXPECT_EQ(defaults.total_timeout, 5s);
}

// The whole road from the start: only "off" exactly keeps every connection away.
TEST_F(DeliveryTest, OnlyOffOpensNoConnection) {
  test::FakeClock clock;
  const std::size_t threads_before = test::threads_of_this_process();
  const auto start_with = [&](std::optional<std::string> value) {
    test::TempDir dir;
    AnalyticsCell cell;
    Context ctx;
    ctx.folders.config_dir = dir / "config";
    ctx.clock = &clock;
    ctx.analytics = &cell;
    ctx.product = product;
    if (value) ctx.env["ORVANE_ANALYTICS"] = *value;
    const std::size_t before = server.requests().size();
    start_analytics(ctx);  // the real HTTPS post
    EXPECT_TRUE(eventually([&] { return server.requests().size() >= before + (cell.is_set() ? 2 : 0); }));
    track_game_start(ctx, Json::object());
    // game_start goes out on a task of its own: let it arrive before the
    // session length, so the order below does not depend on scheduling.
    if (cell.is_set()) {
      EXPECT_TRUE(eventually([&] { return server.requests().size() == before + 3; }));
    }
    send_session_length(ctx, 5s);
    if (cell.is_set()) {
      EXPECT_TRUE(eventually([&] { return server.requests().size() == before + 4; }));
    }
    return server.requests().size() - before;
  };
  EXPECT_EQ(start_with("off"), 0u);
  for (const char* value : {"OFF", "off ", ""}) EXPECT_EQ(start_with(std::string(value)), 4u) << value;
  EXPECT_EQ(start_with(std::nullopt), 4u);
  // The exit's post runs on a thread of its own that nobody joins. OpenSSL
  // frees its per-thread state as that thread ends: a test process ending
  // meanwhile shows the leak checker that state half freed.
  EXPECT_TRUE(eventually([&] { return test::threads_of_this_process() <= threads_before; }))
      << test::threads_of_this_process() - threads_before << " threads still running";
  std::vector<std::string> names;
  for (const test::LoggedRequest& request : server.requests())
    names.push_back(Json::parse(request.body)["payload"]["name"]);
  ASSERT_GE(names.size(), 4u);
  // The start's two in order; the exit's post runs beside the queue, so it may pass game_start.
  std::sort(names.begin() + 2, names.begin() + 4);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
            (std::vector<std::string>{"first_run", "launch", "game_start", "session_length"}));
}

}  // namespace
}  // namespace orvane
