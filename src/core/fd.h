#pragma once
// Fd: owns one open file descriptor and closes it when dropped, on every way
// out. The one owner of raw descriptors in the tree.
#include <string_view>
#include <utility>

namespace orvane {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      (void)close();
      fd_ = other.release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { (void)close(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives up ownership: the caller closes the descriptor.
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes now: 0, or -1 with errno set. A write's delayed error may show only
  // here, so writers check it; closing an empty Fd answers 0.
  int close() noexcept;

 private:
  int fd_ = -1;
};

// Writes all of `bytes`, retrying after interruptions; false with errno set on failure.
bool write_all(const Fd& fd, std::string_view bytes);

}  // namespace orvane
