#pragma once
// One HTTPS GET from the product site into memory, with a size limit and a
// URL rule of the caller. Every file the launcher fetches on its own comes
// through here, and every caller sees the same failure texts.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <curl/curl.h>

#include "core/result.h"
#include "net/download_settings.h"

namespace orvane {

namespace download_text {
inline constexpr std::string_view foreign_address = "Обновление указывает на чужой адрес — отклонено";
inline constexpr std::string_view no_connection = "Нет связи с сервером обновлений. Попробуй позже.";
inline constexpr std::string_view not_found = "На сервере такого файла нет.";
inline constexpr std::string_view not_served = "Сервер обновлений не отдал файл. Попробуй позже.";
inline constexpr std::string_view too_large = "Файл обновления слишком большой — отклонено";
inline constexpr std::string_view game_first = "Обновление лаунчера отложено — сначала игра";
}  // namespace download_text

// The caller's rule on the URL text exactly as it was passed.
using UrlRule = std::function<bool(std::string_view url)>;

// Downloads `url` whole into memory. Refuses any URL but https on exactly the
// product host (no port other than 443) that `allow` accepts; refuses a body
// above `limit` bytes, announced or received; gives up at a chunk that arrives
// while GAME_FIRST_FLAG is set. Limits of 65,537 bytes and more publish
// DOWNLOAD_PROGRESS. The response status lands in this thread's
// PatchDiagnostics. Blocks the calling thread for up to the total time-out.
Result<std::string> http_get_limited(const DownloadSettings& settings, std::string_view url, std::uint64_t limit,
                                     const UrlRule& allow);

// The same with the context's product settings.
Result<std::string> http_get_limited(const Context& context, std::string_view url, std::uint64_t limit,
                                     const UrlRule& allow);

// The URL to request when `url` names the product host over https on port 443
// and `allow` accepts it; otherwise the foreign-address text.
Result<std::string> checked_download_url(std::string_view url, std::string_view product_host, const UrlRule& allow);

// One option of a download's easy handle, as handed to curl_easy_setopt.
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

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using StringList = std::unique_ptr<curl_slist, ListDeleter>;

// libcurl's process-wide start, once, before the first handle.
Status curl_ready();

// An easy handle with `options` set, in order; `lists` keeps the option lists
// alive for as long as the handle is used.
Result<EasyHandle> make_curl_handle(const std::vector<CurlOption>& options, std::vector<StringList>& lists);

// Every option a download sets, in one list: verification on, https only, no
// redirects, the time-outs, and CONNECT_TO only when the settings carry one.
// `transfer` is the callbacks' user data.
std::vector<CurlOption> download_options(const DownloadSettings& settings, const std::string& url, void* transfer);

}  // namespace orvane
