#include "net/http_get_limited.h"

#include <charconv>
#include <memory>
#include <optional>

#include "core/text.h"
#include "net/built_in_roots.h"
#include "net/download_state.h"

namespace orvane {

namespace {

constexpr std::uint64_t progress_threshold = 65'537;

}  // namespace

Status curl_ready() {
  // Once per process, before the first handle (magic statics are thread-safe).
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) return fail(std::string(download_text::no_connection));
  return {};
}

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return std::nullopt;
  std::string copy(text);
  curl_free(text);
  return copy;
}

bool is_port_443(const std::string& port) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  return error == std::errc() && end == port.data() + port.size() && value == 443;
}

// The state one download shares with libcurl's callbacks.
struct Transfer {
  CURL* handle = nullptr;
  std::uint64_t limit = 0;
  bool publishes_progress = false;
  std::uint64_t expected_total = 0;
  bool response_checked = false;
  std::optional<std::string> failure;  // why a callback stopped the transfer
  std::string body;
};

// Status and announced length, once the final response's headers are in.
Status check_response(Transfer& transfer) {
  transfer.response_checked = true;
  long status = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
  patch_diagnostics().http = static_cast<std::uint16_t>(status);
  if (status == 404) return fail(std::string(download_text::not_found));
  if (status != 200) return fail(std::string(download_text::not_served));

  curl_off_t announced = -1;
  curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  const bool has_length = announced >= 0;
  if (has_length && static_cast<std::uint64_t>(announced) > transfer.limit)
    return fail(std::string(download_text::too_large));

  if (has_length) transfer.body.reserve(static_cast<std::size_t>(announced));
  if (transfer.publishes_progress) {
    transfer.expected_total = has_length ? static_cast<std::uint64_t>(announced) : transfer.limit;
    DOWNLOAD_PROGRESS.set(0, transfer.expected_total);
  }
  return {};
}

Status take_chunk(Transfer& transfer, const char* data, std::size_t size) {
  if (size > transfer.limit - transfer.body.size()) return fail(std::string(download_text::too_large));
  if (GAME_FIRST_FLAG.load()) return fail(std::string(download_text::game_first));
  transfer.body.append(data, size);
  if (transfer.publishes_progress) DOWNLOAD_PROGRESS.set(transfer.body.size(), transfer.expected_total);
  return {};
}

// Runs `step`; a failure (or an exception, which must not reach libcurl) is
// kept on the transfer and stops it.
template <class Step>
std::size_t guarded(Transfer& transfer, std::size_t accepted, Step&& step) {
  try {
    Status status = step();
    if (status) return accepted;
    transfer.failure = std::move(status).error();
  } catch (...) {
    transfer.failure = std::string(download_text::no_connection);
  }
  return accepted == 0 ? 1 : 0;  // any other count aborts the transfer
}

// A blank line ends a header block; the final block (not a 1xx interim
// answer) is checked, once, before any of the body is read.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (transfer.response_checked || (line != "\r\n" && line != "\n")) return length;
  long status = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return length;
  return guarded(transfer, length, [&] { return check_response(transfer); });
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  return guarded(transfer, length, [&]() -> Status {
    if (!transfer.response_checked) TRY(check_response(transfer));
    return take_chunk(transfer, data, length);
  });
}

// A libcurl list of `entries`; libcurl keeps a pointer to it until the transfer ends.
curl_slist* keep_list(const std::vector<std::string>& entries, std::vector<StringList>& lists) {
  StringList list;
  for (const std::string& entry : entries) {
    curl_slist* longer = curl_slist_append(list.get(), entry.c_str());
    if (!longer) return nullptr;
    list.release();
    list.reset(longer);
  }
  return lists.emplace_back(std::move(list)).get();
}

}  // namespace

Result<EasyHandle> make_curl_handle(const std::vector<CurlOption>& options, std::vector<StringList>& lists) {
  EasyHandle handle(curl_easy_init());
  if (!handle) return fail(std::string(download_text::no_connection));
  for (const CurlOption& option : options) {
    const auto set = [&](const auto& value) -> CURLcode {
      using V = std::decay_t<decltype(value)>;
      if constexpr (std::is_same_v<V, std::string>) {
        return curl_easy_setopt(handle.get(), option.id, value.c_str());
      } else if constexpr (std::is_same_v<V, std::nullptr_t>) {
        return curl_easy_setopt(handle.get(), option.id, static_cast<char*>(nullptr));
      } else if constexpr (std::is_same_v<V, CurlOption::Blob>) {
        curl_blob blob{const_cast<char*>(value.bytes.data()), value.bytes.size(), CURL_BLOB_COPY};
        return curl_easy_setopt(handle.get(), option.id, &blob);
      } else if constexpr (std::is_same_v<V, std::vector<std::string>>) {
        curl_slist* list = keep_list(value, lists);
        return list ? curl_easy_setopt(handle.get(), option.id, list) : CURLE_OUT_OF_MEMORY;
      } else {
        return curl_easy_setopt(handle.get(), option.id, value);
      }
    };
    if (std::visit(set, option.value) != CURLE_OK) return fail(std::string(download_text::no_connection));
  }
  return handle;
}

Result<std::string> checked_download_url(std::string_view url, std::string_view product_host, const UrlRule& allow) {
  const auto refuse = [] { return fail(std::string(download_text::foreign_address)); };
  if (url.find('\0') != std::string_view::npos) return refuse();
  UrlHandle parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return refuse();

  const auto scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  const auto host = url_part(parsed.get(), CURLUPART_HOST);
  if (!scheme || ascii_lower(*scheme) != "https") return refuse();
  if (!host || ascii_lower(*host) != product_host) return refuse();
  if (const auto port = url_part(parsed.get(), CURLUPART_PORT); port && !is_port_443(*port)) return refuse();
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

std::vector<CurlOption> download_options(const DownloadSettings& settings, const std::string& url, void* transfer) {
  std::vector<CurlOption> options{
      {CURLOPT_URL, url},
      {CURLOPT_HTTPGET, 1L},
      {CURLOPT_PROTOCOLS_STR, std::string("https")},
      {CURLOPT_REDIR_PROTOCOLS_STR, std::string("https")},
      {CURLOPT_FOLLOWLOCATION, 0L},
      {CURLOPT_SSL_VERIFYPEER, 1L},
      {CURLOPT_SSL_VERIFYHOST, 2L},
      // Only the roots built into the program: no bundle file, no certificate folder.
      {CURLOPT_CAINFO_BLOB, CurlOption::Blob{settings.ca_pem}},
      {CURLOPT_CAPATH, nullptr},
      {CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count())},
      {CURLOPT_TIMEOUT_MS, static_cast<long>(settings.total_timeout.count())},
      {CURLOPT_NOSIGNAL, 1L},  // time-outs without SIGALRM: downloads run on worker threads
      {CURLOPT_HEADERFUNCTION, CurlOption::Callback(on_header)},
      {CURLOPT_HEADERDATA, transfer},
      {CURLOPT_WRITEFUNCTION, CurlOption::Callback(on_body)},
      {CURLOPT_WRITEDATA, transfer},
  };
  if (!settings.connect_to.empty()) options.push_back({CURLOPT_CONNECT_TO, settings.connect_to});
  return options;
}

DownloadSettings download_settings(const ProductSettings& product) {
  DownloadSettings settings;
  settings.product_host = product.product_host;
  settings.ca_pem = product.ca_pem.empty() ? std::string(built_in_root_certificates()) : product.ca_pem;
  settings.connect_to = product.connect_to;
  return settings;
}

Result<std::string> http_get_limited(const Context& context, std::string_view url, std::uint64_t limit,
                                     const UrlRule& allow) {
  return http_get_limited(download_settings(context.product), url, limit, allow);
}

Result<std::string> http_get_limited(const DownloadSettings& settings, std::string_view url, std::uint64_t limit,
                                     const UrlRule& allow) {
  const std::string request_url = TRY(checked_download_url(url, settings.product_host, allow));
  TRY(curl_ready());

  Transfer transfer;
  transfer.limit = limit;
  transfer.publishes_progress = limit >= progress_threshold;
  std::vector<StringList> lists;
  const EasyHandle handle = TRY(make_curl_handle(download_options(settings, request_url, &transfer), lists));
  transfer.handle = handle.get();

  const CURLcode code = curl_easy_perform(handle.get());
  if (transfer.failure) return fail(std::move(*transfer.failure));
  if (code != CURLE_OK) return fail(std::string(download_text::no_connection));
  if (!transfer.response_checked) TRY(check_response(transfer));
  return std::move(transfer.body);
}

}  // namespace orvane
