#pragma once
// The one boundary that every C callback (GTK, WebKit, libcurl) and every
// thread body runs through. An exception must not cross into C code, which
// cannot unwind, nor leave a thread body, which ends the process: one that
// escapes `body` becomes a line on stderr naming `where`, and the call
// answers `fallback` as its failure.
#include <string_view>
#include <utility>

namespace orvane {

// Writes "<where> failed: <what>" for the exception being handled. Call it
// only inside a catch block; never throws.
void log_escaped_exception(std::string_view where) noexcept;

template <class Body>
void guarded(std::string_view where, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
    log_escaped_exception(where);
  }
}

template <class R, class Body>
R guarded(std::string_view where, R fallback, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    log_escaped_exception(where);
    return fallback;
  }
}

}  // namespace orvane
