/*
 * Fetches one HTTPS file into a string, with checks before and during the transfer.
 * http_get_limited has the URL parsed, compared and rewritten, then runs a libcurl request whose
 * callbacks share one Transfer on its stack. The header callback checks the status and announced
 * length; the body callback appends chunks while the size limit and GAME_FIRST_FLAG allow it. A
 * callback stops the transfer by returning a wrong count and leaves its text in the Transfer,
 * where it takes precedence over libcurl's own result code.
 */
#include "net/http_get_limited.h"

#include <charconv>
#include <memory>
#include <optional>

#include "core/boundary.h"
#include "core/text.h"
#include "net/built_in_roots.h"
#include "net/download_state.h"

namespace orvane {

namespace {

constexpr std::uint64_t progress_threshold = 65'537;

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// A part the URL does not have, such as a port that was not written out, comes back as nullopt,
// the same as any other error. The text is libcurl's allocation, so it is copied and then freed
// with curl_free.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return std::nullopt;
  std::string copy(text);
  curl_free(text);
  return copy;
}

// The number must fill the whole text: "0443" gives 443 and passes, "443x" stops before the end
// and fails, and empty text is a parse error.
bool is_port_443(const std::string& port) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  return error == std::errc() && end == port.data() + port.size() && value == 443;
}

// The state one download shares with libcurl's callbacks.
struct Transfer {
  CURL* handle = nullptr;
  // Largest body accepted, in bytes; body.size() never goes above it.
  std::uint64_t limit = 0;
  bool publishes_progress = false;
  std::uint64_t expected_total = 0;
  bool response_checked = false;
  std::uint16_t http = 0;              // status of the final response, once checked
  std::optional<std::string> failure;  // why a callback stopped the transfer
  std::string body;
};

// Status and announced length, once the final response's headers are in.
Status check_response(Transfer& transfer) {
  // Set before the tests, so that a response that fails them is not checked a second time.
  transfer.response_checked = true;
  long status = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
  transfer.http = static_cast<std::uint16_t>(status);
  if (status == 404) return fail(std::string(download_text::not_found));
  // Redirects end here too: a 302 is stopped at the end of its headers, so no transfer moves on
  // from the checked URL to another one.
  if (status != 200) return fail(std::string(download_text::not_served));

  curl_off_t announced = -1;
  curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  const bool has_length = announced >= 0;
  if (has_length && static_cast<std::uint64_t>(announced) > transfer.limit)
    return fail(std::string(download_text::too_large));

  // Comes after the limit test, so an announced length can't reserve more than the limit.
  if (has_length) transfer.body.reserve(static_cast<std::size_t>(announced));
  if (transfer.publishes_progress) {
    // Without an announced length the limit stands in for the total, so the percentage runs low:
    // 250,000 bytes under a limit of 1,000,000 end at 25.
    transfer.expected_total = has_length ? static_cast<std::uint64_t>(announced) : transfer.limit;
    DOWNLOAD_PROGRESS.set(0, transfer.expected_total);
  }
  return {};
}

Status take_chunk(Transfer& transfer, const char* data, std::size_t size) {
  // The body never exceeds the limit, so the subtraction can't wrap, while adding the sizes could.
  // With a limit of 100 and 90 bytes held, a chunk of 10 passes and one of 11 fails.
  if (size > transfer.limit - transfer.body.size()) return fail(std::string(download_text::too_large));
  if (GAME_FIRST_FLAG.load()) return fail(std::string(download_text::game_first));
  transfer.body.append(data, size);
  if (transfer.publishes_progress) DOWNLOAD_PROGRESS.set(transfer.body.size(), transfer.expected_total);
  return {};
}

// Runs `step` behind the callback boundary; a failure is kept on the
// transfer and stops it (an exception stops it too, and reads as no connection).
template <class Step>
std::size_t guarded_step(std::string_view where, Transfer& transfer, std::size_t accepted, Step&& step) {
  // For an empty chunk a return of 0 would mean success, so the abort value is then 1.
  const std::size_t abort = accepted == 0 ? 1 : 0;  // any other count aborts the transfer
  return guarded(where, abort, [&] {
    Status status = step();
    if (status) return accepted;
    transfer.failure = std::move(status).error();
    return abort;
  });
}

// A blank line ends a header block; the final block (not a 1xx interim
// answer) is checked, once, before any of the body is read.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  // libcurl passes one whole header line per call, so comparing the line is enough to find the
  // blank one. Trailers that follow a chunked body also arrive here and pass through unexamined.
  if (transfer.response_checked || (line != "\r\n" && line != "\n")) return length;
  long status = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return length;
  return guarded_step("download header callback", transfer, length, [&] { return check_response(transfer); });
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  return guarded_step("download body callback", transfer, length, [&]() -> Status {
    // Covers a body that arrives before any header block has been checked, so no byte is stored
    // under an unknown status.
    if (!transfer.response_checked) TRY(check_response(transfer));
    return take_chunk(transfer, data, length);
  });
}

}  // namespace

Result<std::string> checked_download_url(std::string_view url, std::string_view product_host, const UrlRule& allow) {
  const auto refuse = [] { return fail(std::string(download_text::foreign_address)); };
  // c_str() ends at the first NUL, so libcurl would parse a shorter URL than the one `allow` is
  // asked about.
  if (url.find('\0') != std::string_view::npos) return refuse();
  UrlHandle parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return refuse();

  const auto scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  const auto host = url_part(parsed.get(), CURLUPART_HOST);
  if (!scheme || ascii_lower(*scheme) != "https") return refuse();
  // Only the URL's host is lowered, so product_host must already be in small letters.
  if (!host || ascii_lower(*host) != product_host) return refuse();
  if (const auto port = url_part(parsed.get(), CURLUPART_PORT); port && !is_port_443(*port)) return refuse();
  // Asked last, so the caller's rule only sees URLs already found to be https on the product host.
  if (!allow(url)) return refuse();

  // The request names the host as it was checked: in small letters, port 443 implied.
  if (curl_url_set(parsed.get(), CURLUPART_SCHEME, "https", 0) != CURLUE_OK ||
      curl_url_set(parsed.get(), CURLUPART_HOST, std::string(product_host).c_str(), 0) != CURLUE_OK ||
      curl_url_set(parsed.get(), CURLUPART_PORT, nullptr, 0) != CURLUE_OK)
    return refuse();
  auto normalized = url_part(parsed.get(), CURLUPART_URL);
  if (!normalized) return refuse();
  return *normalized;
}

CurlOptions download_options(const DownloadSettings& settings, const std::string& url, void* transfer) {
  CurlOptions options =
      common_options(url, settings.connect_timeout, settings.total_timeout, settings.connect_to);
  const CurlOptions roots = trust_only(settings.ca_pem);
  options.insert(options.end(), roots.begin(), roots.end());
  options.insert(options.end(), {
                                    {CURLOPT_HTTPGET, 1L},
                                    {CURLOPT_HEADERFUNCTION, CurlOption::Callback(on_header)},
                                    {CURLOPT_HEADERDATA, transfer},
                                    {CURLOPT_WRITEFUNCTION, CurlOption::Callback(on_body)},
                                    {CURLOPT_WRITEDATA, transfer},
                                });
  return options;
}

DownloadSettings download_settings(const ProductSettings& product) {
  DownloadSettings settings;
  settings.product_host = product.product_host;
  settings.ca_pem = product.ca_pem.empty() ? std::string(built_in_root_certificates()) : product.ca_pem;
  settings.connect_to = product.connect_to;
  return settings;
}

Download http_get_limited(const Context& context, std::string_view url, std::uint64_t limit, const UrlRule& allow) {
  return http_get_limited(download_settings(context.product), url, limit, allow);
}

Download http_get_limited(const DownloadSettings& settings, std::string_view url, std::uint64_t limit,
                          const UrlRule& allow) {
  const auto refused = [](std::string text) { return Download{fail(std::move(text)), 0}; };
  auto request_url = checked_download_url(url, settings.product_host, allow);
  if (!request_url) return refused(std::move(request_url).error());

  // Declared before the request, so it outlives the handle whose callbacks hold its address.
  Transfer transfer;
  transfer.limit = limit;
  // A fetch with a limit of 65,536 bytes or less leaves the counters alone and does not disturb
  // the progress shown for a large one.
  transfer.publishes_progress = limit >= progress_threshold;
  auto request = make_easy_request(download_options(settings, *request_url, &transfer));
  if (!request) return refused(std::string(download_text::no_connection));
  // Must be set before the transfer starts, because the callbacks ask this handle for the status
  // and length.
  transfer.handle = request->get();

  const CURLcode code = curl_easy_perform(request->get());
  const auto ended = [&](Status status) -> Download {
    if (!status) return {fail(std::move(status).error()), transfer.http};
    return {std::move(transfer.body), transfer.http};
  };
  // Tested before the result code: a callback that stops the transfer also makes curl_easy_perform
  // fail, and its reason would otherwise be reported as a lost connection.
  if (transfer.failure) return ended(fail(std::move(*transfer.failure)));
  if (code != CURLE_OK) return ended(fail(std::string(download_text::no_connection)));
  // A transfer can succeed without either callback having checked the response; its status still
  // has to be 200.
  if (!transfer.response_checked) return ended(check_response(transfer));
  return ended({});
}

}  // namespace orvane
