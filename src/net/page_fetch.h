#pragma once
// The page's HTTP fetch: reaches only <product origin>/api/v1/. Every URL,
// the first and each redirect target, is parsed and normalised before it is
// matched; a refused request sends nothing. It trusts what the system trusts,
// as the web engine showing the page would (see net/curl_easy.h).
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "net/curl_easy.h"

namespace orvane {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The normalised form of `url` when it lies inside `origin` + "/api/v1/", else
// an error. `origin` is "https://host" (lower case, no port).
Result<std::string> fetch_url_in_scope(std::string_view url, std::string_view origin);

// A header the page may send: a token name that is not one the transport owns
// (Host, Content-Length, ...) and a value without control characters.
Status check_fetch_header(std::string_view name, std::string_view value);

struct PageFetchRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
};

struct PageFetchResponse {
  long status = 0;
  std::string url;  // after redirects
  Headers headers;
  std::string body;
};

struct PageFetchSettings {
  std::string origin;
  std::string ca_pem;                   // empty in production: the system's roots; else only these
  std::vector<std::string> connect_to;  // tests only
};

inline constexpr std::chrono::milliseconds kPageFetchConnectTimeout{15'000};
inline constexpr std::chrono::milliseconds kPageFetchTotalTimeout{120'000};
inline constexpr std::size_t kPageFetchMaxBody = 32u << 20;

// Runs the request, following at most 20 redirects that stay in scope.
// Blocking: call off the main loop.
Result<PageFetchResponse> page_fetch(const PageFetchSettings& settings, PageFetchRequest request);

// The response one request collects through libcurl's callbacks.
struct PageFetchTransfer {
  Headers headers;
  std::string body;
};

// Every option one request of the page sets, in one list: the options every
// request sets, the roots it trusts, the method, headers and body of
// `request` (already checked), and the callbacks with `transfer` as their
// user data.
CurlOptions page_fetch_options(const PageFetchSettings& settings, const PageFetchRequest& request,
                               PageFetchTransfer* transfer);

}  // namespace orvane
