#pragma once
// What every HTTPS request of the launcher shares over libcurl: the options
// as data, set on one easy handle in one place; the handles that clean up
// after themselves; the process-wide start; and whom a request trusts.
//
// Trust rule. Downloads of code and data (server patches, launcher builds,
// descriptions, statistics) trust only the roots built into the program
// (`trust_only`). The page's own requests to the game API trust what the
// system trusts (`trust_system`), as the web engine showing the page would.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <curl/curl.h>

#include "core/result.h"

namespace orvane {

// One option of an easy handle, as handed to curl_easy_setopt.
struct CurlOption {
  struct Blob {  // copied by libcurl
    std::string_view bytes;
    bool operator==(const Blob&) const = default;
  };
  using Callback = curl_write_callback;  // header and body callbacks share this type
  using Value = std::variant<long, std::string, std::nullptr_t, Blob, std::vector<std::string>, void*, Callback>;

  CURLoption id;
  Value value;
};
using CurlOptions = std::vector<CurlOption>;

// Exactly the roots in `pem`: no bundle file, no certificate folder. An empty
// `pem` trusts nobody.
CurlOptions trust_only(std::string_view pem);

// The system's roots as OpenSSL finds them: the file and folder that
// SSL_CERT_FILE and SSL_CERT_DIR name, else OpenSSL's own defaults.
CurlOptions trust_system();

// What every request sets: `url`, https only (redirects too), no redirect
// followed by libcurl, peer and host name verified, the two time-outs
// without signals (requests run on worker threads), and CONNECT_TO only when
// `connect_to` holds entries (tests).
CurlOptions common_options(const std::string& url, std::chrono::milliseconds connect_timeout,
                           std::chrono::milliseconds total_timeout, const std::vector<std::string>& connect_to);

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct StringListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using StringList = std::unique_ptr<curl_slist, StringListDeleter>;

// An easy handle with its options set, and the lists libcurl reads from it
// until the handle is cleaned up (declared first, so they outlive it).
struct EasyRequest {
  std::vector<StringList> lists;
  std::unique_ptr<CURL, EasyDeleter> handle;

  CURL* get() const { return handle.get(); }
};

// A handle with every option of `options` set, in order. Starts libcurl once
// per process before the first handle. Fails when libcurl cannot start, is
// out of memory or refuses an option.
Result<EasyRequest> make_easy_request(const CurlOptions& options);

}  // namespace orvane
