#pragma once
// An archive opener whose open of one file does not answer until released,
// as a read on a folder that stopped answering (a network share, a FUSE
// folder); other files open as they are. It lets go at the end of its scope
// at the latest.
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

#include "archive/client_archives.h"

namespace orvane::test {

class StuckOpener {
 public:
  explicit StuckOpener(std::filesystem::path stuck) : stuck_(std::move(stuck)) {}
  ~StuckOpener() { release(); }
  StuckOpener(const StuckOpener&) = delete;
  StuckOpener& operator=(const StuckOpener&) = delete;

  ClientArchiveShelf::Opener opener() const {
    return [stuck = stuck_, hold = hold_](const std::filesystem::path& path) -> Result<ArchiveFile> {
      if (path == stuck) {
        std::call_once(hold->entered_once, [&] { hold->entered.set_value(); });
        hold->released.wait();
      }
      return ArchiveFile::open(path);
    };
  }
  // Whether the stuck open has begun, within a safety net.
  bool entered() const { return entered_.wait_for(std::chrono::seconds(60)) == std::future_status::ready; }
  void release() { std::call_once(hold_->release_once, [&] { hold_->release.set_value(); }); }

 private:
  struct Hold {
    std::promise<void> entered;
    std::once_flag entered_once;
    std::promise<void> release;
    std::once_flag release_once;
    std::shared_future<void> released = release.get_future().share();
  };
  std::filesystem::path stuck_;
  std::shared_ptr<Hold> hold_ = std::make_shared<Hold>();
  std::shared_future<void> entered_ = hold_->entered.get_future().share();
};

}  // namespace orvane::test
