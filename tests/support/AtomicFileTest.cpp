#include "support/AtomicFile.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <string>

using namespace sendora;

namespace {

QByteArray contentOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// Once the rename has happened the new content is in place: a folder that
// will not reach the disk is tried once more and then only said, never
// reported as a failed write.
TEST(AtomicFile, FolderThatWillNotSyncDoesNotUndoTheWrite) {
  const struct {
    const char* name;
    int failures;
    int expectedTries;
    bool said;
  } cases[] = {
      {"synced", 0, 1, false},
      {"synced when tried again", 1, 2, false},
      {"never synced", 5, 2, true},
  };
  for (const auto& row : cases) {
    QTemporaryDir folder;
    const QString path = folder.filePath("nested/settings.json");
    int tries = 0;
    const AtomicFile file(path, [&](const QString& synced) {
      EXPECT_EQ(synced, folder.filePath("nested"));
      return ++tries <= row.failures ? EIO : 0;
    });
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(file.write("{\"a\":1}")) << row.name;
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(contentOf(path), "{\"a\":1}") << row.name;
    EXPECT_EQ(tries, row.expectedTries) << row.name;
    EXPECT_EQ(said.find(path.toStdString()) != std::string::npos, row.said) << row.name << ": " << said;
  }
}
