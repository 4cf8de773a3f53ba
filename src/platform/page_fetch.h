#pragma once
// The page's HTTP fetch: reaches only <product origin>/api/v1/. Every URL,
// the first and each redirect target, is parsed and normalised before it is
// matched; a refused request sends nothing.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace orvane::platform {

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
  std::string ca_pem;                   // empty: the system's roots
  std::vector<std::string> connect_to;  // tests only
};

// Runs the request, following at most 20 redirects that stay in scope.
// Blocking: call off the main loop.
Result<PageFetchResponse> page_fetch(const PageFetchSettings& settings, PageFetchRequest request);

}  // namespace orvane::platform
