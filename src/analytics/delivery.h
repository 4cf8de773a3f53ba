#pragma once
// Delivery of statistics events: one HTTPS POST per event to the product
// site's /stats/api/send, fire and forget. Every outcome (an answer of any
// status, a redirect, a time-out, a refused certificate) is dropped unread.
//
// StatsSender is the one background sender of the process: a single worker
// thread and a bounded queue. When the endpoint is slow or dead the queue
// fills and further events are dropped, so a dead endpoint costs one thread
// and a fixed amount of memory however many events arrive.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/context.h"
#include "core/json.h"
#include "net/curl_easy.h"

namespace orvane {

inline constexpr std::string_view kStatsPath = "/stats/api/send";

struct DeliverySettings {
  std::string product_host;             // https, port 443
  std::string ca_pem;                   // roots the site's chain must end in
  std::vector<std::string> connect_to;  // tests only: libcurl CONNECT_TO entries
  std::string user_agent;               // "Mozilla/5.0 (<platform>) OrvaneKellLauncher/<version>"
  std::chrono::milliseconds connect_timeout{4'000};
  std::chrono::milliseconds total_timeout{5'000};
};

// The product settings with the fixed time-outs and this platform's User-Agent.
// Empty `ca_pem` in the product settings means the roots built into the program.
DeliverySettings delivery_settings(const ProductSettings& product, std::string_view version);

// Every option of the POST, in order: verification on, https only, no
// redirects, the time-outs, no signals, JSON content type with `Expect:`
// cleared, and the response dropped at its first body byte.
CurlOptions stats_post_options(const DeliverySettings& settings, const std::string& body);

// One POST of the event as compact JSON; blocks the calling thread until the
// response head is in or the time-outs end it. Never fails.
void post_analytics_event(const DeliverySettings& settings, const Json& event);

// The process's one background sender (see the file comment).
class StatsSender {
 public:
  using Post = std::function<void(const Json& event)>;
  static constexpr std::size_t kQueueCapacity = 128;

  // `post` runs on the worker thread; the thread starts with the first event.
  explicit StatsSender(Post post, std::size_t capacity = kQueueCapacity);
  // Stops the worker after the POST it is in (bounded by the time-outs).
  ~StatsSender();
  StatsSender(const StatsSender&) = delete;
  StatsSender& operator=(const StatsSender&) = delete;

  // Queues the events in order and returns at once; what does not fit is dropped.
  void send(std::vector<Json> events);

  // Events waiting for the worker (the one it posts is no longer counted).
  std::size_t queued() const;

 private:
  void work();

  Post post_;
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Json> queue_;
  bool stopping_ = false;
  bool started_ = false;
  std::thread worker_;
};

}  // namespace orvane
