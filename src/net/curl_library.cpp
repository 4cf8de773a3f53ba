// libcurl is opened on its first use, not linked. With what it links (GnuTLS
// through librtmp, LDAP, SSH, Kerberos) it cost every start about 15 ms before
// main(), though the first transfer comes later, on a worker thread. The
// functions here carry libcurl's own names and signatures, so the rest of the
// program calls libcurl as its documentation says; each forwards to the
// library opened once. Without the library every call fails as libcurl's own
// do: curl_global_init with CURLE_FAILED_INIT, the constructors with null.
#define CURL_DISABLE_TYPECHECK  // curl_easy_setopt and _getinfo as functions, not macros
#include <curl/curl.h>
#include <dlfcn.h>

#include <bit>
#include <cstdarg>

namespace {

void* curl_handle() {
  static void* const handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  return handle;
}

// The library's own `function`, looked up once per name; null without the library.
template <auto& Function>
auto real(const char* name) {
  using Pointer = decltype(&Function);
  static const Pointer found = [name] {
    void* handle = curl_handle();
    return handle ? std::bit_cast<Pointer>(dlsym(handle, name)) : nullptr;
  }();
  return found;
}

#define ORVANE_REAL(function) real<function>(#function)

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  auto f = ORVANE_REAL(curl_global_init);
  return f ? f(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
  auto f = ORVANE_REAL(curl_easy_init);
  return f ? f() : nullptr;
}

void curl_easy_cleanup(CURL* curl) {
  if (auto f = ORVANE_REAL(curl_easy_cleanup)) f(curl);
}

CURLcode curl_easy_perform(CURL* curl) {
  auto f = ORVANE_REAL(curl_easy_perform);
  return f ? f(curl) : CURLE_FAILED_INIT;
}

const char* curl_easy_strerror(CURLcode code) {
  auto f = ORVANE_REAL(curl_easy_strerror);
  return f ? f(code) : "libcurl is not available";
}

// va_start after a parameter of enum type is undefined (the enum undergoes
// promotion), so the two variadic functions are defined under names of their
// own that take the option as the int it is passed as, and carry libcurl's
// symbol names.
CURLcode forward_curl_easy_setopt(CURL* curl, int option_number, ...) __asm__("curl_easy_setopt");
CURLcode forward_curl_easy_getinfo(CURL* curl, int info_number, ...) __asm__("curl_easy_getinfo");

// The option's number says the type of its one argument.
CURLcode forward_curl_easy_setopt(CURL* curl, int option_number, ...) {
  auto f = ORVANE_REAL(curl_easy_setopt);
  if (!f) return CURLE_FAILED_INIT;
  const auto option = static_cast<CURLoption>(option_number);
  va_list args;
  va_start(args, option_number);
  CURLcode result = CURLE_UNKNOWN_OPTION;
  switch (option - option % 10000) {
    case CURLOPTTYPE_LONG: result = f(curl, option, va_arg(args, long)); break;
    case CURLOPTTYPE_OBJECTPOINT:
    case CURLOPTTYPE_BLOB: result = f(curl, option, va_arg(args, void*)); break;
    case CURLOPTTYPE_FUNCTIONPOINT: result = f(curl, option, va_arg(args, void (*)())); break;
    case CURLOPTTYPE_OFF_T: result = f(curl, option, va_arg(args, curl_off_t)); break;
  }
  va_end(args);
  return result;
}

// Every CURLINFO takes a pointer to where the answer goes.
CURLcode forward_curl_easy_getinfo(CURL* curl, int info_number, ...) {
  auto f = ORVANE_REAL(curl_easy_getinfo);
  if (!f) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info_number);
  CURLcode result = f(curl, static_cast<CURLINFO>(info_number), va_arg(args, void*));
  va_end(args);
  return result;
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  auto f = ORVANE_REAL(curl_slist_append);
  return f ? f(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (auto f = ORVANE_REAL(curl_slist_free_all)) f(list);
}

CURLU* curl_url() {
  auto f = ORVANE_REAL(curl_url);
  return f ? f() : nullptr;
}

void curl_url_cleanup(CURLU* url) {
  if (auto f = ORVANE_REAL(curl_url_cleanup)) f(url);
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* content, unsigned int flags) {
  auto f = ORVANE_REAL(curl_url_set);
  return f ? f(url, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** content, unsigned int flags) {
  auto f = ORVANE_REAL(curl_url_get);
  return f ? f(url, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

void curl_free(void* pointer) {
  if (auto f = ORVANE_REAL(curl_free)) f(pointer);
}

}  // extern "C"
