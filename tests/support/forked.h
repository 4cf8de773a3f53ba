#pragma once
// Runs a piece of a test in a forked child under a deadline: for operations
// that might hang for ever (a FIFO where a file belongs) and for what must
// hold across processes (the client lock). A child past its deadline is
// killed with its whole process group and reaped; nothing outlives the call.
// A fork copies the calling thread alone: a lock another thread holds at that
// moment stays held in the child for ever (clang 16's sanitizer runtime has
// no fork handler for its allocator), so fork only while the test's other
// threads are idle, and run what needs only another user with run_unprivileged.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::test {

// The text the body answered in the child, or none when the child did not end
// by itself within the deadline (or died without answering).
std::optional<std::string> run_forked(const std::function<std::string()>& body,
                                      std::chrono::milliseconds deadline = std::chrono::seconds(20));

// Runs `body` in `count` forked children that start at the same moment, each
// under the deadline; one answer per child, as run_forked gives it. Every child
// is forked from the calling thread before any of them starts: forking from
// several threads at once can copy a lock another thread holds (the
// allocator's under the sanitizers) and leave a child hanging.
std::vector<std::optional<std::string>> run_forked_race(int count, const std::function<std::string()>& body,
                                                        std::chrono::milliseconds deadline = std::chrono::seconds(20));

// A child that holds something until released: `hold` runs in the child,
// which then reports ready and waits until release() or the end of this
// object (or of the test process) closes its pipe.
class ForkedHolder {
 public:
  explicit ForkedHolder(const std::function<bool()>& hold);
  ~ForkedHolder();
  ForkedHolder(const ForkedHolder&) = delete;
  ForkedHolder& operator=(const ForkedHolder&) = delete;
  // True when the child's hold succeeded and it is now waiting.
  bool ready() const { return ready_; }
  // Lets the child end and reaps it.
  void release();

 private:
  int pid_ = -1;
  int release_fd_ = -1;
  bool ready_ = false;
};

}  // namespace orvane::test
