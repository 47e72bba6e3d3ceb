/*
 * Checks the thin layer over POSIX descriptors with a round trip through a real file and with
 * calls bound to fail. Reading and writing return an errno, 0 for success, while raise turns one
 * into a filesystem exception.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cerrno>

#include "support/PosixFile.h"

using namespace sendora;

TEST(PosixFile, WritesAndReadsMoreThanOneChunk) {
  QTemporaryDir directory;
  const std::filesystem::path path = posixfile::pathOf(directory.filePath("data"));
  const QByteArray bytes(200'000, 'x');
  const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(out, 0);
  EXPECT_EQ(posixfile::writeAll(out, bytes), 0);
  ::close(out);

  const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Starts with text in it to show that reading appends to the buffer and does not replace it.
  QByteArray content("kept ");
  EXPECT_EQ(posixfile::readToEnd(in, content), 0);
  ::close(in);
  EXPECT_EQ(content, "kept " + bytes);
}

TEST(PosixFile, FailuresCarryTheirErrno) {
  QByteArray content;
  // No open file has descriptor -1, so the system call fails with EBADF.
  EXPECT_EQ(posixfile::readToEnd(-1, content), EBADF);
  EXPECT_EQ(posixfile::writeAll(-1, "x"), EBADF);
  EXPECT_EQ(posixfile::writeAll(-1, {}), 0);  // nothing to write is no failure
  try {
    posixfile::raise("cannot frob", "/some/path", ENOSPC);
    FAIL() << "raise returned";
  } catch (const std::filesystem::filesystem_error& error) {
    // The code must be in the generic category, since error codes of different categories never
    // compare equal.
    EXPECT_EQ(error.code(), std::error_code(ENOSPC, std::generic_category()));
    EXPECT_EQ(error.path1(), "/some/path");
  }
}
