/*
 * Takes the in-memory SHA-256, checked against two known digests, as the reference for the digest
 * of a file.
 */
#include "core/digest.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orvane {
namespace {

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, FileStreamsAcrossBlockBoundaries) {
  test::TempDir dir;
  // Empty, exactly 1 MiB, one byte more and 3 MiB: the content ends on a 1 MiB boundary or just
  // past it.
  for (std::size_t size : {std::size_t{0}, std::size_t{1} << 20, (std::size_t{1} << 20) + 1, std::size_t{3} << 20}) {
    std::string content(size, '\0');
    // The pattern repeats after 251 bytes, so swapped 1 MiB blocks would change the digest.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 131 % 251);
    auto file = dir.write("f" + std::to_string(size), content);
    EXPECT_EQ(*sha256_file_hex(file), sha256_hex(content)) << size;
  }
  EXPECT_EQ(sha256_file_hex(dir / "missing").error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace orvane
