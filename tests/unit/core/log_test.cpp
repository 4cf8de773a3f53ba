#include "core/log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <thread>

#include "support/fake_clock.h"
#include "support/forked.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// `count` lines, each `bytes` long with its "\n", numbered so that a test can tell them apart.
std::string numbered_lines(std::size_t count, std::size_t bytes) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    std::string line = "line " + std::to_string(i) + " ";
    line += std::string(bytes - 1 - line.size(), 'x');
    out += line + "\n";
  }
  return out;
}

class LauncherLog : public ::testing::Test {
 protected:
  TempDir dir;
  test::FakeClock clock{std::chrono::seconds(1'700'000'000)};
  Context ctx = [this] {
    Context c;
    c.folders.local_data_dir = dir / "data";
    c.clock = &clock;
    return c;
  }();
  fs::path file = dir / "data" / "logs" / "launcher.log";

  void write_log(std::string_view content) { dir.write("data/logs/launcher.log", content); }
  std::string log() const { return test::read_file(file); }
};

TEST(CleanLogMessage, Table) {
  struct Case {
    const char* name;
    std::string message;
    std::string cleaned;
  } cases[] = {
      {"plain", "launcher started", "launcher started"},
      {"tab, CR and LF removed", "a\tb\r\nc\n", "abc"},
      {"DEL and C1 controls removed", "a\x7F" "b\xC2\x85" "c\xC2\x9F" "d\xC2\xA0" "e", "abcd\xC2\xA0" "e"},
      {"NUL removed", std::string("a\0b", 3), "ab"},
      {"400 characters cut to 300", std::string(400, 'a'), std::string(300, 'a')},
      {"300 Cyrillic characters kept", repeat("ж", 300), repeat("ж", 300)},
      {"301 Cyrillic characters cut", repeat("ж", 301), repeat("ж", 300)},
      {"removed characters do not count", repeat("\t", 50) + std::string(300, 'b'), std::string(300, 'b')},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_log_message(c.message), c.cleaned) << c.name;
}

TEST(TailLines, Table) {
  struct Case {
    std::string text;
    std::size_t count;
    std::string tail;
  } cases[] = {
      {"a\nb\nc", 2, "b\nc"},
      {"a\nb\nc\n", 2, "b\nc"},
      {"a\r\nb\r\n", 5, "a\nb"},
      {"a\rb\nc\r", 2, "a\rb\nc\r"},  // a CR not before LF stays
      {"a\n\nb\n", 2, "\nb"},
      {"a\nb", 0, ""},
      {"", 3, ""},
      {"\n", 1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tail_lines(c.text, c.count), c.tail) << c.text << " / " << c.count;
}

TEST_F(LauncherLog, LineFormatOneLinePerMessage) {
  append_launcher_log(ctx, "launcher started");
  clock.advance(std::chrono::seconds(5));
  append_launcher_log(ctx, "game login: waiting_input: Жду\tэкран\r\nвхода");
  EXPECT_EQ(log(), "1700000000 launcher started\n1700000005 game login: waiting_input: Ждуэкранвхода\n");
}

TEST_F(LauncherLog, ExactlyAtTheThresholdIsNotTrimmed) {
  std::string content = numbered_lines(4, 65'536);
  ASSERT_EQ(content.size(), kLogTrimThreshold);
  write_log(content);
  append_launcher_log(ctx, "next");
  EXPECT_EQ(log(), content + "1700000000 next\n");
}

TEST_F(LauncherLog, OneByteOverKeepsTheNewerHalfOfTheLines) {
  std::string content = numbered_lines(4'033, 65);
  ASSERT_EQ(content.size(), kLogTrimThreshold + 1);
  write_log(content);
  append_launcher_log(ctx, "next");
  std::string kept = numbered_lines(4'033, 65).substr(65 * (4'033 - 2'016));  // floor(4033 / 2) newest lines
  EXPECT_EQ(log(), kept + "1700000000 next\n");
}

TEST_F(LauncherLog, FiveLinesOverTheThresholdKeepTheLastTwo) {
  std::string content = numbered_lines(5, 52'429);
  ASSERT_EQ(content.size(), kLogTrimThreshold + 1);
  write_log(content);
  append_launcher_log(ctx, "next");
  EXPECT_EQ(log(), content.substr(3 * 52'429) + "1700000000 next\n");
}

TEST_F(LauncherLog, TrimDropsCarriageReturnsAtLineEnds) {
  std::string line(99'999, 'r');
  write_log(line + "\r\n" + line + "\r\n" + line + "\r\n" + line + "\r\n");
  append_launcher_log(ctx, "next");
  EXPECT_EQ(log(), line + "\n" + line + "\n1700000000 next\n");
}

TEST_F(LauncherLog, InvalidUtf8OverTheThresholdIsReplacedNotDropped) {
  std::string content = numbered_lines(4'033, 65);
  content[content.size() - 10] = '\xFF';  // in the newest line
  write_log(content);
  append_launcher_log(ctx, "next");
  std::string kept = numbered_lines(4'033, 65).substr(65 * (4'033 - 2'016));
  kept.replace(kept.size() - 10, 1, "\xEF\xBF\xBD");
  EXPECT_EQ(log(), kept + "1700000000 next\n");
}

// A log grown far past the threshold (here 64 MiB, mostly a hole) is trimmed
// from a bounded tail: the newer half of the lines in its last 512 KiB.
TEST_F(LauncherLog, AHugeLogIsTrimmedFromItsTail) {
  const std::string lines = numbered_lines(8'192, 100);
  write_log("");
  fs::resize_file(file, 64 << 20);
  {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << lines;
  }
  append_launcher_log(ctx, "next");
  // 512 KiB hold 5242 whole lines after the cut one; the newer 2621 stay.
  EXPECT_EQ(log(), lines.substr(100 * (8'192 - 2'621)) + "1700000000 next\n");
}

// launcher.log is only ever a plain file: nothing is written through a link
// (a trim once cut an outside file to its last half) and a FIFO never blocks.
TEST_F(LauncherLog, ALogThatIsNotAPlainFileIsLeftAlone) {
  const std::string big = numbered_lines(4'033, 65);
  struct Case {
    const char* what;
    std::function<void()> place;
  };
  const Case cases[] = {
      {"link to a small outside file", [&] { fs::create_symlink(dir.write("outside", "outside\n"), file); }},
      {"link to a large outside file", [&] { fs::create_symlink(dir.write("outside", big), file); }},
      {"link to a missing file", [&] { fs::create_symlink(dir / "outside", file); }},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(file.parent_path());
    c.place();
    const auto before = fs::exists(dir / "outside") ? test::read_file(dir / "outside") : "";
    auto done = test::run_forked([&] {
      append_launcher_log(ctx, "line");
      return std::string("returned");
    }, std::chrono::seconds(10));
    EXPECT_EQ(done, "returned");
    EXPECT_EQ(fs::exists(dir / "outside") ? test::read_file(dir / "outside") : "", before);
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(file)));
    fs::remove(file);
    fs::remove(dir / "outside");
  }
}

TEST_F(LauncherLog, FailuresAreSilent) {
  dir.write("data/logs", "a file where the log folder should be");
  append_launcher_log(ctx, "lost");
  EXPECT_EQ(test::read_file(dir / "data" / "logs"), "a file where the log folder should be");

  Context no_folders;
  no_folders.clock = &clock;
  append_launcher_log(no_folders, "lost too");  // no local data folder: nothing to do, no failure
}

// Many threads append across the threshold at once. A trim keeps a suffix of
// what was appended, so every thread's surviving lines must be whole and form
// an unbroken run ending at its last line: a gap means a line written after a
// trim had started was lost.
TEST_F(LauncherLog, ConcurrentAppendersAcrossTheThreshold) {
  constexpr int kThreads = 8, kLines = 1'000;
  const std::string padding(90, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i)
        append_launcher_log(ctx, "t" + std::to_string(t) + " n" + std::to_string(i) + " " + padding);
    });
  for (auto& thread : threads) thread.join();

  std::string content = log();
  ASSERT_FALSE(content.empty());
  ASSERT_EQ(content.back(), '\n');
  EXPECT_LE(content.size(), kLogTrimThreshold + 200);  // it was trimmed along the way

  const std::regex whole("1700000000 t([0-9]+) n([0-9]+) " + padding);
  std::map<int, std::vector<int>> seen;
  std::size_t start = 0;
  std::size_t lines = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    std::string line = content.substr(start, end - start);
    start = end + 1;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, whole)) << "broken line: " << line.substr(0, 120);
    seen[std::stoi(match[1])].push_back(std::stoi(match[2]));
    ++lines;
  }
  EXPECT_GT(lines, 1'000u);
  ASSERT_FALSE(seen.empty());
  for (const auto& [thread, numbers] : seen) {
    EXPECT_EQ(numbers.back(), kLines - 1) << "thread " << thread;
    for (std::size_t k = 1; k < numbers.size(); ++k)
      ASSERT_EQ(numbers[k], numbers[k - 1] + 1) << "thread " << thread << " lost a line";
  }
}

}  // namespace
}  // namespace orvane
