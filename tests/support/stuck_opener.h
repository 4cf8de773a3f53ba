#pragma once
// Archive reads that do not answer until released, as reads on a folder that
// stopped answering (a network share, a FUSE folder, a synced mount fetching
// files on first read): the open of some files, or their opens after the
// first (the loads of their tables once their headers were read), or their
// stamps, or the listings of a client folder (every folder under it), or the
// reads of the files stored in some archives (those whose names hold a given
// part). Other reads answer as they are. It lets go of one file, or of all,
// when told, and of all at the end of its scope at the latest.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "archive/client_archives.h"
#include "core/clock.h"
#include "core/thread_pool.h"
#include "support/fake_clock.h"

namespace orvane::test {

// Whether `path` is `folder` or lies under it, by their components.
inline bool is_under(const std::filesystem::path& path, const std::filesystem::path& folder) {
  return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

// Runs `end` as the scope ends, also when a failed assertion leaves it
// early: a test lets its held reads answer there before the calls that wait
// for them, and the pool they run on, are waited for.
class AtScopeEnd {
 public:
  explicit AtScopeEnd(std::function<void()> end) : end_(std::move(end)) {}
  ~AtScopeEnd() { end_(); }
  AtScopeEnd(const AtScopeEnd&) = delete;
  AtScopeEnd& operator=(const AtScopeEnd&) = delete;

 private:
  std::function<void()> end_;
};

class StuckOpener {
 public:
  enum class Stage { open, reopen, stamp, list, read };

  explicit StuckOpener(std::filesystem::path stuck, Stage stage = Stage::open)
      : StuckOpener(std::vector<std::filesystem::path>{std::move(stuck)}, stage) {}
  // For Stage::read, the reads of the stored files of the `stuck` archives
  // whose names hold `stored_name` (any, when empty).
  StuckOpener(std::vector<std::filesystem::path> stuck, Stage stage, std::string stored_name = "")
      : stage_(stage), stored_name_(std::move(stored_name)) {
    hold_->stuck = std::move(stuck);
  }
  ~StuckOpener() { release(); }
  StuckOpener(const StuckOpener&) = delete;
  StuckOpener& operator=(const StuckOpener&) = delete;

  ClientArchiveShelf::Opener opener() const { return reads().open; }

  // The shelf's reads, the stage's held for the stuck paths.
  ClientArchiveShelf::Reads reads() const {
    ClientArchiveShelf::Reads reads;
    auto hold = hold_;
    if (stage_ == Stage::open || stage_ == Stage::reopen)
      reads.open = [hold, first_open_answers = stage_ == Stage::reopen](const std::filesystem::path& path) {
        if (!first_open_answers || !hold->first_time(path)) hold->wait_if_stuck(path);
        return ArchiveFile::open(path);
      };
    if (stage_ == Stage::stamp)
      reads.stamp = [hold](const std::filesystem::path& path) {
        hold->wait_if_stuck(path);
        return archive_stamp(path);
      };
    if (stage_ == Stage::list)
      reads.list = [hold](const std::filesystem::path& folder) {
        // The folder listed, whatever name (a link to it) it is listed under.
        std::error_code error;
        const std::filesystem::path real = std::filesystem::weakly_canonical(folder, error);
        for (const std::filesystem::path& stuck : hold->stuck)
          if (is_under(error ? folder : real, stuck)) hold->wait_if_stuck(stuck);
        return folder_entries(folder);
      };
    if (stage_ == Stage::read)
      reads.read = [hold, part = stored_name_](const MpqArchive& archive, std::uint32_t block, std::string_view name,
                                               std::uint32_t max_size) {
        if (name.find(part) != std::string_view::npos) hold->wait_if_stuck(archive.stamp.path);
        return mpq_read_stored(archive, block, name, max_size);
      };
    return reads;
  }
  // Whether a stuck read has begun, within a safety net.
  bool entered() const { return entered_.wait_for(std::chrono::seconds(60)) == std::future_status::ready; }
  // The reads held now, and at once at the most so far.
  std::size_t held() const { return hold_->held.load(); }
  std::size_t most_held() const { return hold_->most_held.load(); }
  // Whether, within a safety net, that many stuck reads have answered since
  // they were let go: one let go is held until its thread runs again.
  bool answered(std::size_t reads) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (hold_->answered.load() < reads) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  void release() {
    {
      std::lock_guard lock(hold_->release_mutex);
      hold_->all_released = true;
    }
    hold_->released.notify_all();
  }
  // Lets the reads of one stuck path answer, those held now and those to come.
  void release(const std::filesystem::path& path) {
    {
      std::lock_guard lock(hold_->release_mutex);
      hold_->released_paths.push_back(path);
    }
    hold_->released.notify_all();
  }

 private:
  struct Hold {
    std::vector<std::filesystem::path> stuck;
    std::promise<void> entered;
    std::once_flag entered_once;
    std::mutex release_mutex;
    std::condition_variable released;
    bool all_released = false;
    std::vector<std::filesystem::path> released_paths;
    std::atomic<std::size_t> held{0};
    std::atomic<std::size_t> most_held{0};
    std::atomic<std::size_t> answered{0};
    std::mutex seen_mutex;
    std::vector<std::filesystem::path> seen;

    bool first_time(const std::filesystem::path& path) {
      std::lock_guard lock(seen_mutex);
      if (std::ranges::find(seen, path) != seen.end()) return false;
      seen.push_back(path);
      return true;
    }

    void wait_if_stuck(const std::filesystem::path& path) {
      if (std::ranges::find(stuck, path) == stuck.end()) return;
      const std::size_t now = ++held;
      for (std::size_t most = most_held.load(); now > most && !most_held.compare_exchange_weak(most, now);) {
      }
      std::call_once(entered_once, [&] { entered.set_value(); });
      std::unique_lock lock(release_mutex);
      released.wait(lock, [&] { return all_released || std::ranges::find(released_paths, path) != released_paths.end(); });
      --held;
      ++answered;
    }
  };
  Stage stage_;
  std::string stored_name_;
  std::shared_ptr<Hold> hold_ = std::make_shared<Hold>();
  std::shared_future<void> entered_ = hold_->entered.get_future().share();
};

// The blocking pool of a test that counts the pieces of work handed to it:
// those not ended yet, and all so far.
struct CountingBlockingPool {
  std::atomic<std::size_t> running{0};
  std::atomic<std::size_t> handed{0};
  ThreadPool pool{0, 256};
  const ClientArchiveShelf::RunBlocking run = [this](std::function<void()> job) {
    ++handed;
    ++running;
    pool.post([this, job = std::move(job)] {
      job();
      --running;
    });
  };
};

// Waits, within a safety net, until no work handed to the pool runs: a
// call's work on the pool may end only after the call has answered, and what
// that work holds (an archive it loaded among it) goes with it. Answers
// whether it came.
inline bool wait_until_idle(const CountingBlockingPool& pool) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (pool.running.load() != 0) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Counts the reads of one client folder that run at once (its listing, and
// the stamps and opens of the files inside it, and the reads of the files
// stored in them), and the most so far, over other reads. A read runs only on a thread the folder's work holds, from
// before the read begins until after it ends, so the most is what the folder
// held at once at the least, whatever the scheduling; the reads of other
// folders are not counted.
class FolderReads {
 public:
  explicit FolderReads(std::filesystem::path folder) : count_(std::make_shared<Count>(std::move(folder))) {}

  ClientArchiveShelf::Reads counted(ClientArchiveShelf::Reads reads) const {
    return {
        .open = [count = count_, open = std::move(reads.open)](const std::filesystem::path& path) {
          const Counted counted(*count, path);
          return open(path);
        },
        .stamp = [count = count_, stamp = std::move(reads.stamp)](const std::filesystem::path& path) {
          const Counted counted(*count, path);
          return stamp(path);
        },
        .list = [count = count_, list = std::move(reads.list)](const std::filesystem::path& client_folder) {
          const Counted counted(*count, client_folder);
          return list(client_folder);
        },
        .read = [count = count_, read = std::move(reads.read)](const MpqArchive& archive, std::uint32_t block,
                                                               std::string_view name, std::uint32_t max_size) {
          const Counted counted(*count, archive.stamp.path);
          return read(archive, block, name, max_size);
        },
    };
  }
  std::size_t most() const { return count_->most.load(); }

 private:
  struct Count {
    explicit Count(std::filesystem::path of) : folder(std::move(of)) {}
    const std::filesystem::path folder;
    std::atomic<std::size_t> running{0};
    std::atomic<std::size_t> most{0};

    bool holds(const std::filesystem::path& path) const { return is_under(path, folder); }
  };
  // One read, counted while it runs when it is of the folder.
  struct Counted {
    Count& count;
    const bool of_folder;
    Counted(Count& reads, const std::filesystem::path& path) : count(reads), of_folder(reads.holds(path)) {
      if (!of_folder) return;
      const std::size_t now = ++count.running;
      for (std::size_t most = count.most.load(); now > most && !count.most.compare_exchange_weak(most, now);) {
      }
    }
    ~Counted() {
      if (of_folder) --count.running;
    }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
  };
  std::shared_ptr<Count> count_;
};

// A clock that tells how often the time was asked, over another.
class WatchedClock final : public Clock {
 public:
  explicit WatchedClock(Clock& inner) : inner_(inner) {}
  std::chrono::system_clock::time_point system_now() override { return inner_.system_now(); }
  std::chrono::steady_clock::time_point steady_now() override {
    ++asked_;
    return inner_.steady_now();
  }
  void sleep_for(std::chrono::milliseconds duration) override { inner_.sleep_for(duration); }
  int asked() const { return asked_.load(); }

 private:
  Clock& inner_;
  std::atomic<int> asked_{0};
};

// Waits until only the stuck reads run, on the blocking pool, and the call
// that waits has asked its clock twice since while handing the pool nothing,
// and sleeps then for an answer (a call walking through answers that came
// asks its clock for each without sleeping, and may hand work over after),
// so moving the clock on then leaves out the stuck reads alone; or until the
// call has answered, when `answered` tells. Answers what kept that from
// coming within a safety net, or "".
// `held` counts the reads held now.
inline std::string wait_until_only_held_reads_run(const CountingBlockingPool& pool,
                                                  const std::function<std::size_t()>& held,
                                                  const ClientArchiveShelf& shelf, const WatchedClock& clock,
                                                  const std::function<bool()>& answered = {}) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (; std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
    if (answered && answered()) return "";
    const std::size_t handed = pool.handed.load();
    if (pool.running.load() != held() || held() == 0) continue;
    const int asked = clock.asked();
    while (clock.asked() < asked + 2 && std::chrono::steady_clock::now() < end && !(answered && answered()))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (shelf.threads_asleep() == 0) continue;
    if (pool.handed.load() == handed && pool.running.load() == held()) return "";
  }
  if (held() > pool.running.load()) return "a stuck read runs on the calling thread, not on the blocking pool";
  return "the work beside the stuck reads did not end (" + std::to_string(pool.running.load()) + " running, " +
         std::to_string(held()) + " held, " + std::to_string(shelf.threads_asleep()) + " asleep)";
}

inline std::string wait_until_only_stuck_reads_run(const CountingBlockingPool& pool, const StuckOpener& stuck,
                                                   const ClientArchiveShelf& shelf, const WatchedClock& clock,
                                                   const std::function<bool()>& answered = {}) {
  return wait_until_only_held_reads_run(pool, [&] { return stuck.held(); }, shelf, clock, answered);
}

// Reads of one folder that each answer once the injected clock has moved
// `delay` past their start, as on a share over a slow link with no page
// cache: the listings, every file's metadata and open, and every read of a
// stored file. Reads of other folders answer at once.
class SlowReads {
 public:
  SlowReads(FakeClock& clock, std::chrono::milliseconds delay, std::filesystem::path folder)
      : slow_(std::make_shared<Slow>(clock, delay, std::move(folder))) {}
  ~SlowReads() { release(); }
  SlowReads(const SlowReads&) = delete;
  SlowReads& operator=(const SlowReads&) = delete;

  ClientArchiveShelf::Reads reads() const {
    return {
        .open = [slow = slow_](const std::filesystem::path& path) {
          slow->wait(path);
          return ArchiveFile::open(path);
        },
        .stamp = [slow = slow_](const std::filesystem::path& path) {
          slow->wait(path);
          return archive_stamp(path);
        },
        .list = [slow = slow_](const std::filesystem::path& folder) {
          slow->wait(folder);
          return folder_entries(folder);
        },
        .read = [slow = slow_](const MpqArchive& archive, std::uint32_t block, std::string_view name,
                               std::uint32_t max_size) {
          slow->wait(archive.stamp.path);
          return mpq_read_stored(archive, block, name, max_size);
        },
    };
  }
  // Moves the clock on and wakes the reads it makes due.
  void advance(std::chrono::milliseconds by) {
    {
      std::lock_guard lock(slow_->mutex);
      slow_->clock.advance(by);
    }
    slow_->moved.notify_all();
  }
  // Lets every read answer at once, now and from now on.
  void release() {
    {
      std::lock_guard lock(slow_->mutex);
      slow_->released = true;
    }
    slow_->moved.notify_all();
  }
  std::size_t held() const { return slow_->held.load(); }

 private:
  struct Slow {
    Slow(FakeClock& on, std::chrono::milliseconds by, std::filesystem::path of)
        : clock(on), delay(by), folder(std::move(of)) {}
    FakeClock& clock;
    const std::chrono::milliseconds delay;
    const std::filesystem::path folder;
    std::mutex mutex;
    std::condition_variable moved;
    bool released = false;
    std::atomic<std::size_t> held{0};

    void wait(const std::filesystem::path& path) {
      if (!is_under(path, folder)) return;
      std::unique_lock lock(mutex);
      const auto due = clock.steady_now() + delay;
      ++held;
      moved.wait(lock, [&] { return released || clock.steady_now() >= due; });
      --held;
    }
  };
  std::shared_ptr<Slow> slow_;
};

}  // namespace orvane::test
