/*
 * Runs the file helpers on real files in a temporary folder and compares results, error texts and
 * what is left on disk. Reads are checked for the size cap, the file type and the repair of bad
 * UTF-8, writes for replacing the target whole or leaving it as it was. Several write tests count
 * the folder's entries afterwards, because a forgotten temporary would show up as a second one.
 * The errno tests turn error texts back into numbers and sort those into refusals and full disks.
 */
#include "core/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/text.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using test::TempDir;

TEST(ReadCapped, CapBoundary) {
  TempDir dir;
  // 65,536 bytes is the largest text accepted; one byte more is an error, not a shortened read.
  auto exact = dir.write("exact", std::string(65'536, 'a'));
  auto over = dir.write("over", std::string(65'537, 'a'));
  EXPECT_EQ(read_small_text_file(exact)->size(), 65'536u);
  EXPECT_EQ(read_small_text_file(over).error(), "file too large");
  EXPECT_EQ(read_capped(dir / "missing", 10).error(), "No such file or directory (os error 2)");
  // A folder gives the system's EISDIR text, whereas a FIFO gets "not a regular file".
  EXPECT_EQ(read_capped(dir.path(), 10).error(), "Is a directory (os error 21)");
}

// The error code travels in the text; only a text of that form gives one back.
TEST(OsErrorNumber, ReadsTheCodeOfAnOsErrorTextOnly) {
  for (int error : {EPERM, EACCES, EROFS, ENOSPC}) EXPECT_EQ(os_error_number(os_error_text(error)), error) << error;
  EXPECT_EQ(os_error_number("Не удалось записать (os error 28)"), 28);
  // These miss the form by having no digits, a sign, no closing bracket, text after it, a letter
  // among the digits or a number too large for an int. The result is nullopt, not a partial number
  // such as 1 from "1x".
  for (const char* text : {"", "(os error )", "x (os error -13)", "x (os error 13", "x (os error 13) later",
                           "x (os error 1x)", "x (os error 99999999999)", "folder not found"})
    EXPECT_EQ(os_error_number(text), std::nullopt) << text;
}

TEST(IsWriteRefusal, RightsAndReadOnlyFileSystemsOnly) {
  for (int error : {EACCES, EPERM, EROFS}) EXPECT_TRUE(is_write_refusal(error)) << error;
  for (int error : {0, ENOSPC, EDQUOT, EIO, ENOENT, EBUSY, ETXTBSY}) EXPECT_FALSE(is_write_refusal(error)) << error;
}

TEST(IsReadRefusal, RightsOnly) {
  for (int error : {EACCES, EPERM}) EXPECT_TRUE(is_read_refusal(error)) << error;
  // EROFS refuses writes only: a read-only file system can still be read.
  for (int error : {0, EROFS, ENOSPC, EIO, ENOENT, EISDIR, EINVAL}) EXPECT_FALSE(is_read_refusal(error)) << error;
}

TEST(IsDiskFull, NoRoomOrNoQuotaOnly) {
  for (int error : {ENOSPC, EDQUOT}) EXPECT_TRUE(is_disk_full(error)) << error;
  // EFBIG is about the size of one file, not about room on the disk, so it does not count.
  for (int error : {0, EACCES, EPERM, EROFS, EIO, EFBIG, ENOENT}) EXPECT_FALSE(is_disk_full(error)) << error;
}

TEST(ReadCapped, FifoIsRefusedWithoutBlocking) {
  TempDir dir;
  auto fifo = dir / "pipe";
  // Nobody writes to this FIFO, so an ordinary blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_capped(fifo, 100).error(), "not a regular file");
}

TEST(ReadSmallTextFile, InvalidUtf8BecomesReplacementCharacters) {
  TempDir dir;
  // \xff cannot start a character and \xe2\x82 is a three-byte character cut short; each becomes
  // one U+FFFD (EF BF BD), while the valid four-byte character stays. The literals are split
  // because a hex escape would otherwise swallow the "b" or "c" after it.
  auto file = dir.write("bad", "a\xff" "b\xe2\x82" "c\xf0\x9f\x98\x80");
  EXPECT_EQ(*read_small_text_file(file), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xf0\x9f\x98\x80");
}

TEST(IsLink, LinksFoldersAndMissingPaths) {
  TempDir dir;
  auto target = dir.write("file", "x");
  std::filesystem::create_symlink(target, dir / "link");
  std::filesystem::create_directory_symlink(dir.path(), dir / "dirlink");
  // The path itself is examined, not what it leads to, so both links answer true although their
  // targets answer false.
  EXPECT_TRUE(*is_link(dir / "link"));
  EXPECT_TRUE(*is_link(dir / "dirlink"));
  EXPECT_FALSE(*is_link(target));
  EXPECT_FALSE(*is_link(dir.path()));
  EXPECT_EQ(is_link(dir / "missing").error(), "file not found");
}

TEST(WriteFileAtomic, CreatesReplacesAndKeepsMode) {
  TempDir dir;
  auto target = dir / "Config.wtf";
  ASSERT_TRUE(write_file_atomic(target, "first"));
  EXPECT_EQ(test::read_file(target), "first");
  ::chmod(target.c_str(), 0640);
  ASSERT_TRUE(write_file_atomic(target, ""));
  EXPECT_EQ(test::read_file(target), "");
  struct stat st {};
  ::stat(target.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporary left
}

// A target made read-only on purpose is refused by its mode bits (a rename
// would ignore them, and so would a process that may write anything).
TEST(WriteFileAtomic, ReadOnlyTargetIsRefusedUnchanged) {
  TempDir dir;
  auto target = dir.write("Config.wtf", "pinned");
  // None of these modes has the owner's write bit; 0077 lets the group and others write and is
  // refused all the same.
  for (mode_t mode : {0444, 0400, 0000, 0077}) {
    ::chmod(target.c_str(), mode);
    // write_file_atomic reports one fixed text, while replace_file_atomic passes on the system's
    // reason.
    EXPECT_EQ(write_file_atomic(target, "new").error(), "config write failed") << mode;
    EXPECT_EQ(replace_file_atomic(target, "new").error(), "Permission denied (os error 13)") << mode;
    EXPECT_EQ(test::read_file(target), "pinned");
    struct stat st {};
    ::stat(target.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, mode);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A backup copy is a new file with the original's bytes and mode; an existing name is never overwritten.
TEST(CopyFileSynced, NewCopyWithTheModeOfTheOriginal) {
  TempDir dir;
  auto original = dir.write("realmlist.wtf", "set realmlist a\r\n");
  ::chmod(original.c_str(), 0604);
  ASSERT_TRUE(copy_file_synced(original, dir / "copy.bak", 1024));
  EXPECT_EQ(test::read_file(dir / "copy.bak"), "set realmlist a\r\n");
  struct stat st {};
  ::stat((dir / "copy.bak").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
  dir.write("taken.bak", "player's");
  EXPECT_FALSE(copy_file_synced(original, dir / "taken.bak", 1024));
  EXPECT_EQ(test::read_file(dir / "taken.bak"), "player's");
  // The original has 17 bytes, over the cap of 4, and the refused copy leaves no partial file
  // behind.
  EXPECT_EQ(copy_file_synced(original, dir / "small.bak", 4).error(), "file too large");
  EXPECT_FALSE(std::filesystem::exists(dir / "small.bak"));
}

TEST(WriteFileAtomic, FailedWriteLeavesTargetAndNoTemporary) {
  TempDir dir;
  auto target = dir.write("file", "old");
  {
    test::FileSizeLimit limit(4);  // the temporary copy cannot be written whole
    EXPECT_EQ(write_file_atomic(target, "new content").error(), "config write failed");
  }
  EXPECT_EQ(test::read_file(target), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  EXPECT_EQ(write_file_atomic(dir / "missing-folder" / "file", "x").error(), "config write failed");
}

TEST(WriteFileAtomic, RenameFailureRemovesTemporary) {
  TempDir dir;
  // A rename cannot put a file over a folder, so the failure comes at the last step; the one entry
  // counted below is the folder itself.
  std::filesystem::create_directories(dir / "target-is-a-folder" / "child");
  EXPECT_EQ(write_file_atomic(dir / "target-is-a-folder", "x").error(), "config write failed");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  // A bare file name is refused, not resolved against the working directory.
  EXPECT_EQ(write_file_atomic("relative-without-folder", "x").error(), "config write failed");
}

TEST(Text, TrimUnicodeWhiteSpace) {
  EXPECT_EQ(trim_unicode_ws(" \t\u00a0\u3000abc d\u2028\n"), "abc d");
  EXPECT_EQ(trim_unicode_ws("\u200b x"), "\u200b x");  // zero-width space is not White_Space
  EXPECT_EQ(trim_unicode_ws("   "), "");
}

}  // namespace
}  // namespace orvane
