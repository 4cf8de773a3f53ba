#pragma once
// One HTTPS GET from the product site into memory, with a size limit and a
// URL rule of the caller. Every file the launcher fetches on its own comes
// through here, and every caller sees the same failure texts.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "net/curl_easy.h"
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

// What one download ended with: the whole body or the failure text, and the
// status of the response that arrived (0 when none did), for the caller's
// diagnostics.
struct Download {
  Result<std::string> body;
  std::uint16_t http = 0;
};

// Downloads `url` whole into memory. Refuses any URL but https on exactly the
// product host (no port other than 443) that `allow` accepts; refuses a body
// above `limit` bytes, announced or received; gives up at a chunk that arrives
// while GAME_FIRST_FLAG is set. Limits of 65,537 bytes and more publish
// DOWNLOAD_PROGRESS. Trusts only `settings.ca_pem`. Blocks the calling thread
// for up to the total time-out.
Download http_get_limited(const DownloadSettings& settings, std::string_view url, std::uint64_t limit,
                          const UrlRule& allow);

// The same with the context's product settings.
Download http_get_limited(const Context& context, std::string_view url, std::uint64_t limit, const UrlRule& allow);

// The URL to request when `url` names the product host over https on port 443
// and `allow` accepts it; otherwise the foreign-address text.
Result<std::string> checked_download_url(std::string_view url, std::string_view product_host, const UrlRule& allow);

// Every option a download sets, in one list: the options every request sets,
// a plain GET, the settings' roots alone, and the two callbacks with
// `transfer` as their user data.
CurlOptions download_options(const DownloadSettings& settings, const std::string& url, void* transfer);

}  // namespace orvane
