/*
 * Turns a list of CurlOption values into a configured libcurl handle. The trust functions and
 * common_options build such lists; make_easy_request starts libcurl, makes the handle and applies
 * the options through set_option, which picks the argument type from the variant. String lists are
 * stored in the request, because libcurl goes on reading them after the call.
 */
#include "net/curl_easy.h"

#include <openssl/x509.h>

#include <cstdlib>
#include <type_traits>

namespace orvane {
namespace {

Status curl_ready() {
  // Once per process, before the first handle (magic statics are thread-safe).
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  // The static keeps the first result, so a failed start is not retried and later calls fail too.
  if (init != CURLE_OK) return fail("libcurl could not start");
  return {};
}

// The variable's value when set and not empty, else the fallback.
std::string from_environment(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  return value && *value ? value : fallback;
}

// A libcurl list of `entries`, kept alive in `lists`.
curl_slist* keep_list(const std::vector<std::string>& entries, std::vector<StringList>& lists) {
  StringList list;
  for (const std::string& entry : entries) {
    curl_slist* longer = curl_slist_append(list.get(), entry.c_str());
    // On failure libcurl leaves the old nodes alone, and `list` still owns and frees them.
    if (!longer) return nullptr;
    (void)list.release();  // `longer` now owns the old nodes
    // The release above matters: append returns the same head for a list that is not empty, and
    // reset would otherwise free it.
    list.reset(longer);
  }
  // Moving the owner does not move the nodes, so the returned pointer stays valid when `lists`
  // grows.
  return lists.emplace_back(std::move(list)).get();
}

CURLcode set_option(CURL* handle, const CurlOption& option, std::vector<StringList>& lists) {
  const auto set = [&](const auto& value) -> CURLcode {
    using V = std::decay_t<decltype(value)>;
    if constexpr (std::is_same_v<V, std::string>) {
      return curl_easy_setopt(handle, option.id, value.c_str());
    } else if constexpr (std::is_same_v<V, std::nullptr_t>) {
      // The setopt call is variadic, so the null has to be passed as a real pointer type.
      return curl_easy_setopt(handle, option.id, static_cast<char*>(nullptr));
    } else if constexpr (std::is_same_v<V, CurlOption::Blob>) {
      curl_blob blob{const_cast<char*>(value.bytes.data()), value.bytes.size(), CURL_BLOB_COPY};
      return curl_easy_setopt(handle, option.id, &blob);
    } else if constexpr (std::is_same_v<V, std::vector<std::string>>) {
      curl_slist* list = keep_list(value, lists);
      // An empty vector gives a null list too, which clears the option and is not a memory
      // failure.
      return list || value.empty() ? curl_easy_setopt(handle, option.id, list) : CURLE_OUT_OF_MEMORY;
    } else {
      return curl_easy_setopt(handle, option.id, value);
    }
  };
  return std::visit(set, option.value);
}

}  // namespace

CurlOptions trust_only(std::string_view pem) {
  return {
      {CURLOPT_CAINFO_BLOB, CurlOption::Blob{pem}},  // takes the place of the bundle file
      {CURLOPT_CAPATH, nullptr},
  };
}

CurlOptions trust_system() {
  return {
      {CURLOPT_CAINFO, from_environment(X509_get_default_cert_file_env(), X509_get_default_cert_file())},
      {CURLOPT_CAPATH, from_environment(X509_get_default_cert_dir_env(), X509_get_default_cert_dir())},
  };
}

CurlOptions common_options(const std::string& url, std::chrono::milliseconds connect_timeout,
                           std::chrono::milliseconds total_timeout, const std::vector<std::string>& connect_to) {
  CurlOptions options{
      {CURLOPT_URL, url},
      {CURLOPT_PROTOCOLS_STR, std::string("https")},
      {CURLOPT_REDIR_PROTOCOLS_STR, std::string("https")},
      {CURLOPT_FOLLOWLOCATION, 0L},
      {CURLOPT_SSL_VERIFYPEER, 1L},
      {CURLOPT_SSL_VERIFYHOST, 2L},
      {CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count())},
      {CURLOPT_TIMEOUT_MS, static_cast<long>(total_timeout.count())},
      {CURLOPT_NOSIGNAL, 1L},
  };
  if (!connect_to.empty()) options.push_back({CURLOPT_CONNECT_TO, connect_to});
  return options;
}

Result<EasyRequest> make_easy_request(const CurlOptions& options) {
  TRY(curl_ready());
  EasyRequest request;
  request.handle.reset(curl_easy_init());
  if (!request.handle) return fail("libcurl handle could not be made");
  // When two entries name the same option, the later one wins, as with direct setopt calls.
  for (const CurlOption& option : options) {
    // Returning early destroys `request`, which cleans up the handle before the lists.
    if (const CURLcode code = set_option(request.get(), option, request.lists); code != CURLE_OK)
      return fail(std::string("libcurl option refused: ") + curl_easy_strerror(code));
  }
  return request;
}

}  // namespace orvane
