/*
 * Runs a page's HTTP requests, restricted to https on one origin and below one path. page_fetch
 * checks the headers and the method, has the URL normalised, and then loops over single requests.
 * Each request collects its headers and body through libcurl callbacks and reports a redirect
 * target, which must pass the same URL check before the next round. What is sent is the rebuilt
 * URL, not the text that came in, so the form that was checked is the form that is requested.
 */
#include "net/page_fetch.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/boundary.h"

namespace orvane {
namespace {

// The closing slash matters to the prefix test: "/api/v10/x" and a bare "/api/v1" are both
// outside.
constexpr std::string_view kScopePath = "/api/v1/";
constexpr int kMaxRedirects = 20;

std::string lower(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for negative values, hence the cast through unsigned char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool iequals(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

// "." and ".." also in their percent-encoded spellings, as URL parsers read them.
bool is_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool is_dot_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// Resolves dot segments of an absolute path ("/a/./b/../c" -> "/a/c").
std::string remove_dot_segments(std::string_view path) {
  // Views into `path`, used as a stack: ".." removes the last kept segment and does nothing at the
  // root, so "/../a" becomes "/a".
  std::vector<std::string_view> out;
  std::size_t pos = 1;  // path starts with '/'
  while (true) {
    std::size_t end = path.find('/', pos);
    std::string_view segment = path.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    bool last = end == std::string_view::npos;
    if (is_dot_dot(segment)) {
      if (!out.empty()) out.pop_back();
      if (last) out.emplace_back();  // "/a/.." keeps its trailing slash
    } else if (is_dot(segment)) {
      if (last) out.emplace_back();
    } else {
      // Empty segments are kept, so "/a//b" stays as it is and a trailing slash survives as an
      // empty last segment.
      out.push_back(segment);
    }
    if (last) break;
    pos = end + 1;
  }
  std::string result;
  for (auto s : out) {
    result += '/';
    result += s;
  }
  return result.empty() ? "/" : result;
}

Result<std::string> refuse() { return fail("fetch refused: URL outside the allowed scope"); }

}  // namespace

Result<std::string> fetch_url_in_scope(std::string_view url, std::string_view origin) {
  // Some URL parsers drop tabs and line breaks, and would then read a different URL from the one
  // checked here.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return refuse();

  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || !iequals(url.substr(0, colon), "https")) return refuse();
  std::string rest(url.substr(colon + 1));
  // Special URLs read a backslash before the query as a slash.
  std::size_t query_at = rest.find_first_of("?#");
  std::replace(rest.begin(), query_at == std::string::npos ? rest.end() : rest.begin() + query_at, '\\', '/');
  if (!rest.starts_with("//")) return refuse();
  rest.erase(0, 2);

  std::size_t authority_end = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, authority_end);
  std::string tail = authority_end == std::string::npos ? "/" : rest.substr(authority_end);
  // Text before an '@' is user information, not the host, and a '%' could spell the host in
  // encoded form; neither is interpreted, both are refused.
  if (authority.find('@') != std::string::npos || authority.find('%') != std::string::npos) return refuse();

  std::string host = authority;
  // A ']' belongs to a bracketed IPv6 host, whose own colons do not introduce a port, so such an
  // authority is kept whole.
  if (std::size_t port_at = authority.rfind(':'); port_at != std::string::npos && authority.find(']') == std::string::npos) {
    host = authority.substr(0, port_at);
    std::string port = authority.substr(port_at + 1);
    if (!port.empty()) {
      if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) return refuse();
      // Strips leading zeros: "00443" becomes "443". For "000" the search finds nothing, min()
      // limits the erase to the whole text, and the empty rest is refused.
      port.erase(0, std::min(port.find_first_not_of('0'), port.size()));
      if (port != "443") return refuse();
    }
  }
  host = lower(host);
  // Compared as a whole, so a host that merely starts or ends with the origin's host does not
  // match.
  if (!iequals(origin, "https://" + host)) return refuse();

  std::size_t path_end = tail.find_first_of("?#");
  std::string path = tail.substr(0, path_end);
  // Happens when a query or fragment directly follows the host.
  if (path.empty()) path = "/";
  std::string query;
  // The fragment is dropped: "?a=1#b" leaves "?a=1". With no '#', the count becomes very large and
  // substr stops at the end of the text.
  if (path_end != std::string::npos && tail[path_end] == '?') query = tail.substr(path_end, tail.find('#', path_end) - path_end);
  std::string lowered = lower(path);
  // An encoded slash would let a server that decodes first walk out of the scope.
  if (lowered.find("%2f") != std::string::npos || lowered.find("%5c") != std::string::npos) return refuse();

  // Has to come before the prefix test: "/api/v1/../v2" starts with the scope path but resolves to
  // "/api/v2", which is refused.
  path = remove_dot_segments(path);
  if (!path.starts_with(kScopePath)) return refuse();
  return "https://" + host + path + query;
}

Status check_fetch_header(std::string_view name, std::string_view value) {
  static constexpr std::string_view kTokenExtra = "!#$%&'*+-.^_`|~";
  if (name.empty()) return fail("fetch refused: bad header name");
  for (unsigned char c : name)
    if (!std::isalnum(c) && kTokenExtra.find(static_cast<char>(c)) == std::string_view::npos)
      return fail("fetch refused: bad header name");
  // CR and LF are below 0x20, so a value can't end its line and begin another header. Tab is the
  // one control character let through.
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return fail("fetch refused: bad header value");
  static constexpr std::array<std::string_view, 6> kTransportOwned = {
      "host", "content-length", "transfer-encoding", "connection", "expect", "upgrade"};
  // Header names ignore case and the list is in small letters, so "HOST" must be lowered to be
  // found.
  std::string lowered = lower(name);
  if (std::find(kTransportOwned.begin(), kTransportOwned.end(), lowered) != kTransportOwned.end())
    return fail("fetch refused: header not allowed");
  return {};
}

namespace {

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  const std::size_t length = size * count;
  return guarded("page fetch body callback", std::size_t{0}, [&] {
    auto& body = static_cast<PageFetchTransfer*>(user)->body;
    // libcurl delivers the body already decoded, so the limit counts decompressed bytes. A body of
    // exactly 33,554,432 bytes still passes.
    if (body.size() + length > kPageFetchMaxBody) return std::size_t{0};  // ends the transfer with an error
    body.append(data, length);
    return length;
  });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* user) {
  const std::size_t length = size * count;
  return guarded("page fetch header callback", std::size_t{0}, [&] {
    auto& headers = static_cast<PageFetchTransfer*>(user)->headers;
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
      headers.clear();  // a new response (after 100 Continue)
      return length;
    }
    const std::size_t colon = line.find(':');
    // The blank line that ends the headers has no colon. It is skipped, but its length must still
    // be returned or libcurl would abort.
    if (colon == std::string_view::npos) return length;
    // Splits at the first colon, so "X: a:b" gives "X" and "a:b". Repeated headers stay separate
    // entries in order of arrival.
    headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    return length;
  });
}

// One request without following redirects.
Result<PageFetchResponse> fetch_once(const PageFetchSettings& settings, const PageFetchRequest& request,
                                     std::string& redirect_to) {
  PageFetchTransfer transfer;
  auto easy = make_easy_request(page_fetch_options(settings, request, &transfer));
  if (!easy) return fail("fetch failed: " + easy.error());
  const CURLcode code = curl_easy_perform(easy->get());
  if (code != CURLE_OK) return fail(std::string("fetch failed: ") + curl_easy_strerror(code));

  PageFetchResponse response;
  curl_easy_getinfo(easy->get(), CURLINFO_RESPONSE_CODE, &response.status);
  char* location = nullptr;
  // libcurl gives the target as an absolute URL, with a relative Location already resolved, which
  // the scope check needs because it refuses text without a scheme. The string belongs to the
  // handle, so it is copied before the handle goes away.
  curl_easy_getinfo(easy->get(), CURLINFO_REDIRECT_URL, &location);
  redirect_to = location ? location : "";
  response.url = request.url;
  response.headers = std::move(transfer.headers);
  response.body = std::move(transfer.body);
  return response;
}

}  // namespace

CurlOptions page_fetch_options(const PageFetchSettings& settings, const PageFetchRequest& request,
                               PageFetchTransfer* transfer) {
  CurlOptions options = common_options(request.url, kPageFetchConnectTimeout, kPageFetchTotalTimeout, settings.connect_to);
  const CurlOptions roots = settings.ca_pem.empty() ? trust_system() : trust_only(settings.ca_pem);
  options.insert(options.end(), roots.begin(), roots.end());

  std::vector<std::string> header_lines;
  // libcurl takes "X:" with nothing after it as an order to leave the header out; "X;" is its form
  // for sending X with an empty value.
  for (const auto& [name, value] : request.headers) header_lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  options.insert(options.end(), {
                                    {CURLOPT_ACCEPT_ENCODING, std::string()},  // every encoding libcurl decodes
                                    {CURLOPT_HTTPHEADER, std::move(header_lines)},
                                });
  // A body supplied with GET or HEAD is not sent; the other methods set the POST fields even when
  // the body is empty.
  if (request.method == "GET") {
    options.push_back({CURLOPT_HTTPGET, 1L});
  } else if (request.method == "HEAD") {
    options.push_back({CURLOPT_NOBODY, 1L});
  } else {
    // The size first: the copy then takes exactly these bytes, NULs included.
    options.insert(options.end(), {
                                      {CURLOPT_CUSTOMREQUEST, request.method},
                                      {CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size())},
                                      {CURLOPT_COPYPOSTFIELDS, request.body},
                                  });
  }
  options.insert(options.end(), {
                                    {CURLOPT_HEADERFUNCTION, CurlOption::Callback(collect_header)},
                                    {CURLOPT_HEADERDATA, static_cast<void*>(transfer)},
                                    {CURLOPT_WRITEFUNCTION, CurlOption::Callback(collect_body)},
                                    {CURLOPT_WRITEDATA, static_cast<void*>(transfer)},
                                });
  return options;
}

Result<PageFetchResponse> page_fetch(const PageFetchSettings& settings, PageFetchRequest request) {
  // Checked once for the whole chain: the same headers go out again after each redirect, which can
  // only lead back to the same origin.
  for (const auto& [name, value] : request.headers) TRY(check_fetch_header(name, value));
  static constexpr std::array<std::string_view, 7> kMethods = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"};
  if (std::find(kMethods.begin(), kMethods.end(), request.method) == kMethods.end())
    return fail("fetch refused: method not allowed");
  request.url = TRY(fetch_url_in_scope(request.url, settings.origin));

  // The 20 redirects allow up to 21 requests, each with its own time-outs; a redirect in the 21st
  // response is an error.
  for (int redirects = 0;; ++redirects) {
    std::string redirect_to;
    PageFetchResponse response = TRY(fetch_once(settings, request, redirect_to));
    bool redirect = response.status == 301 || response.status == 302 || response.status == 303 ||
                    response.status == 307 || response.status == 308;
    // A redirect status without a target is handed to the page as an ordinary response.
    if (!redirect || redirect_to.empty()) return response;
    if (redirects == kMaxRedirects) return fail("fetch failed: too many redirects");
    request.url = TRY(fetch_url_in_scope(redirect_to, settings.origin));
    // As browsers do: 303, and 301/302 after a POST, continue as a GET without a body.
    if (response.status == 303 || ((response.status == 301 || response.status == 302) && request.method == "POST")) {
      if (request.method != "HEAD") request.method = "GET";
      request.body.clear();
    }
  }
}

}  // namespace orvane
