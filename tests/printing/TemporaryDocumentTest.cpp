#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <filesystem>

#include "printing/PrinterError.h"
#include "printing/TemporaryDocument.h"

using namespace sendora;

namespace {

mode_t modeOf(const QString& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.toStdString().c_str(), &status), 0);
  return status.st_mode & 07777;
}

}  // namespace

TEST(TemporaryDocument, EachDocumentGetsItsOwnPrivateDirectory) {
  QTemporaryDir base;
  const QString root = base.filePath("nested/com.orvane.sendora.agent");
  const TemporaryDocument first("%PDF-1.4 one", root);
  const TemporaryDocument second("%PDF-1.4 two", root);

  EXPECT_NE(first.directory(), second.directory());
  const QString name = QFileInfo(first.directory()).fileName();
  EXPECT_EQ(name.size(), 36);
  EXPECT_EQ(name, name.toUpper());
  EXPECT_EQ(QFileInfo(first.directory()).absolutePath(), root);
  EXPECT_EQ(first.file(), first.directory() + "/document.pdf");
  EXPECT_EQ(modeOf(root), 0700u);
  EXPECT_EQ(modeOf(first.directory()), 0700u);
  EXPECT_EQ(modeOf(first.file()), 0600u);
  EXPECT_EQ(QDir(first.directory()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"document.pdf"});
  QFile file(second.file());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), "%PDF-1.4 two");
}

TEST(TemporaryDocument, RemoveDeletesTheDirectoryAndToleratesItsAbsence) {
  QTemporaryDir base;
  const TemporaryDocument document("data", base.path());
  document.remove();
  EXPECT_FALSE(QFileInfo::exists(document.directory()));
  document.remove();
}

TEST(TemporaryDocument, RefusesARootThatIsALink) {
  QTemporaryDir base;
  QDir(base.path()).mkdir("elsewhere");
  const QString root = base.filePath("root");
  ASSERT_TRUE(QFile::link(base.filePath("elsewhere"), root));
  EXPECT_THROW(TemporaryDocument("data", root), std::filesystem::filesystem_error);
  EXPECT_TRUE(QDir(base.filePath("elsewhere")).isEmpty());
}

TEST(TemporaryDocument, UncreatableRootIsAFileSystemError) {
  QTemporaryDir base;
  QFile blocker(base.filePath("file"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  EXPECT_THROW(TemporaryDocument("data", base.filePath("file/root")), std::filesystem::filesystem_error);
}
