#include "analytics/delivery.h"

#include "core/boundary.h"
#include "net/built_in_roots.h"
#include "platform/system_info.h"

namespace orvane {
namespace {

// The response is not read: the first body byte ends the transfer.
std::size_t drop_body(char*, std::size_t, std::size_t, void*) { return 0; }

}  // namespace

DeliverySettings delivery_settings(const ProductSettings& product, std::string_view version) {
  DeliverySettings settings;
  settings.product_host = product.product_host;
  settings.ca_pem = product.ca_pem.empty() ? std::string(built_in_root_certificates()) : product.ca_pem;
  settings.connect_to = product.connect_to;
  settings.user_agent =
      "Mozilla/5.0 (" + platform::user_agent_platform() + ") OrvaneKellLauncher/" + std::string(version);
  return settings;
}

CurlOptions stats_post_options(const DeliverySettings& settings, const std::string& body) {
  CurlOptions options = common_options("https://" + settings.product_host + std::string(kStatsPath),
                                       settings.connect_timeout, settings.total_timeout, settings.connect_to);
  const CurlOptions roots = trust_only(settings.ca_pem);
  options.insert(options.end(), roots.begin(), roots.end());
  options.insert(options.end(), {
                                    {CURLOPT_POST, 1L},
                                    {CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size())},
                                    {CURLOPT_COPYPOSTFIELDS, body},
                                    {CURLOPT_USERAGENT, settings.user_agent},
                                    {CURLOPT_HTTPHEADER, std::vector<std::string>{"Content-Type: application/json",
                                                                                  "Expect:"}},
                                    {CURLOPT_WRITEFUNCTION, CurlOption::Callback(drop_body)},
                                });
  return options;
}

void post_analytics_event(const DeliverySettings& settings, const Json& event) {
  const std::string body = to_compact(event);
  Result<EasyRequest> request = make_easy_request(stats_post_options(settings, body));
  if (!request) return;
  (void)curl_easy_perform(request->get());  // outcome dropped: statistics never report
}

StatsSender::StatsSender(Post post, std::size_t capacity) : post_(std::move(post)), capacity_(capacity) {}

StatsSender::~StatsSender() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void StatsSender::send(std::vector<Json> events) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    for (Json& event : events) {
      if (queue_.size() >= capacity_) break;  // full: the rest is dropped
      queue_.push_back(std::move(event));
    }
    if (!started_ && !queue_.empty()) {
      try {
        worker_ = std::thread([this] { guarded("statistics sender", [this] { work(); }); });
        started_ = true;
      } catch (const std::system_error&) {
        queue_.clear();  // no thread: statistics are lost, never reported
      }
    }
  }
  wake_.notify_one();
}

std::size_t StatsSender::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void StatsSender::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Json event = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    guarded("statistics post", [&] { post_(event); });
    lock.lock();
  }
}

}  // namespace orvane
