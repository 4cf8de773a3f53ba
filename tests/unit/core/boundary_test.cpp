/*
 * Checks that guarded runs a callable, lets no exception out and writes one line to stderr for it.
 * The form with a fallback returns that value instead; the void form simply ends.
 */
#include "core/boundary.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace orvane {
namespace {

TEST(Boundary, AnEscapingExceptionBecomesTheFallbackAndOneLogLine) {
  struct Case {
    const char* what;
    std::function<int()> body;
    int answer;
    std::string log;
  };
  const Case cases[] = {
      {"no exception", [] { return 7; }, 7, ""},
      {"std::exception", []() -> int { throw std::runtime_error("disk gone"); }, -1,
       "test callback failed: disk gone\n"},
      {"anything else", []() -> int { throw 42; }, -1, "test callback failed: an unknown exception\n"},
  };
  for (const Case& c : cases) {
    // Capturing must begin before the call and end before the comparison.
    testing::internal::CaptureStderr();
    const int answer = guarded("test callback", -1, c.body);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log) << c.what;
    EXPECT_EQ(answer, c.answer) << c.what;
  }
}

TEST(Boundary, AVoidBodyRunsOnceAndItsExceptionStopsThere) {
  int runs = 0;
  testing::internal::CaptureStderr();
  guarded("thread body", [&] {
    ++runs;
    throw std::logic_error("broken");
  });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "thread body failed: broken\n");
  // The body is not tried again after it throws.
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace orvane
