/*
 * Follows one pipe end through two moves between owners, to show that the descriptor stays open
 * until the last owner is destroyed and is closed then.
 */
#include "core/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace orvane {
namespace {

// F_GETFD fails on a closed descriptor; the answer holds only while no new file has taken the same
// number.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(Fd, ClosesOnceWhenDroppedAndMovesOwnership) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const Fd reader(ends[0]);
  const int raw = ends[1];
  {
    Fd first(raw);
    Fd second(std::move(first));
    EXPECT_FALSE(first) << "the moved-from Fd owns nothing";
    EXPECT_EQ(second.get(), raw);
    Fd third;
    third = std::move(second);
    EXPECT_TRUE(write_all(third, "bytes"));
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw)) << "the last owner closed it";
  char got[8] = {};
  EXPECT_EQ(::read(reader.get(), got, sizeof got), 5);
  EXPECT_EQ(std::string(got, 5), "bytes");

  Fd empty;
  EXPECT_EQ(empty.close(), 0) << "closing an empty Fd does nothing";
}

}  // namespace
}  // namespace orvane
