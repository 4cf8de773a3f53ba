#pragma once
// Failures are values: Result<T> holds the value or the exact error text the
// caller hands on (to the page, to the log).
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace orvane {

// A std::expected<T, std::string> that cannot be dropped unread: every caller
// hands the error on, handles it or logs it.
template <class T>
class [[nodiscard]] Result : public std::expected<T, std::string> {
  using Base = std::expected<T, std::string>;

 public:
  using Base::Base;
  Result() = default;
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}
};
using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// Ends the process for a broken invariant: message to stderr, exit code 101.
[[noreturn]] void fatal(std::string_view message);

}  // namespace orvane

// TRY(expr): the value of a Result, or return its error from the enclosing function.
// Use it as a statement or as the whole right-hand side of a declaration or
// assignment, never inside a braced initializer: g++ does not destroy the
// members already built when the statement expression returns half way
// through one (ASan reports the leak).
#define TRY(...)                                                             \
  ({                                                                         \
    auto&& try_result_ = (__VA_ARGS__);                                      \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
    std::move(try_result_).value();                                          \
  })
