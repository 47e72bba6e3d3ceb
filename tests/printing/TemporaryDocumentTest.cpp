/*
 * Checks, on the real file system, where a TemporaryDocument is written, which permissions it gets
 * and when it is removed. Each test works below a QTemporaryDir, which is deleted when the test
 * ends. The default root depends on the environment and the user, so the tests change variables
 * through EnvironmentOverride, which puts the old values back. Tests that need a second user run
 * only as root and are skipped otherwise.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <filesystem>
#include <optional>

#include "Await.h"
#include "printing/PrinterError.h"
#include "printing/ProcessCommandRunner.h"
#include "printing/TemporaryDocument.h"

using namespace sendora;
using sendora::testing::await;

namespace {

mode_t modeOf(const QString& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.toStdString().c_str(), &status), 0);
  // Drops the file type but keeps the setuid, setgid and sticky bits, so a stray special bit also
  // fails a comparison with 0700.
  return status.st_mode & 07777;
}

// Sets an environment variable (or removes it) while it lives.
class EnvironmentOverride {
 public:
  // No value removes the variable, while an empty one sets it to an empty string. The old state is
  // recorded before set() changes it, with the same distinction, so the destructor can restore
  // either. The name is kept as a pointer and must outlive the object; a string literal does.
  EnvironmentOverride(const char* name, const std::optional<QByteArray>& value)
      : name_(name), previous_(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt) {
    set(value);
  }
  ~EnvironmentOverride() { set(previous_); }
  // A copy would restore the variable a second time, possibly over a newer value.
  EnvironmentOverride(const EnvironmentOverride&) = delete;
  EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

 private:
  void set(const std::optional<QByteArray>& value) const {
    if (value) {
      qputenv(name_, *value);
    } else {
      qunsetenv(name_);
    }
  }

  const char* name_;
  std::optional<QByteArray> previous_;
};

constexpr uid_t kOtherUser = 65534;  // nobody

// The temporary directory is looked up on each call, so the result follows a TMPDIR set by the
// running test.
QString sharedRootOf(uid_t user) { return QDir::tempPath() + "/com.orvane.sendora.agent-" + QString::number(user); }

}  // namespace

TEST(TemporaryDocument, EachDocumentGetsItsOwnPrivateDirectory) {
  QTemporaryDir base;
  // "nested" does not exist yet, so the missing parent has to be created as well.
  const QString root = base.filePath("nested/com.orvane.sendora.agent");
  const TemporaryDocument first("%PDF-1.4 one", root);
  const TemporaryDocument second("%PDF-1.4 two", root);

  EXPECT_NE(first.directory(), second.directory());
  const QString name = QFileInfo(first.directory()).fileName();
  // The directory name has the length of a UUID with dashes: 32 hex digits and 4 dashes. Its upper
  // case matters, because removeLeftovers tells document directories by it.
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
  // A second removal finds nothing and must not throw.
  document.remove();
}

// What a killed agent left goes; the control socket and anything not made
// as a document stays, and a link is never followed.
TEST(TemporaryDocument, RemoveLeftoversDeletesOnlyDocumentDirectories) {
  QTemporaryDir base;
  QTemporaryDir elsewhere;
  const TemporaryDocument left("data", base.path());
  const TemporaryDocument outside("data", elsewhere.path());
  const QDir root(base.path());
  ASSERT_TRUE(root.mkdir("notes"));
  ASSERT_TRUE(root.mkdir(QUuid::createUuid().toString(QUuid::WithoutBraces)));  // lower case: not ours
  QFile socket(root.filePath("control"));
  ASSERT_TRUE(socket.open(QIODevice::WriteOnly));
  // The link's name has the form of a document directory, so only its being a link can keep it
  // from being removed.
  const QString linkName = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
  ASSERT_TRUE(QFile::link(outside.directory(), root.filePath(linkName)));

  TemporaryDocument::removeLeftovers(base.path());
  EXPECT_FALSE(QFileInfo::exists(left.directory()));
  // Left are notes, the lower-case directory, control and the link.
  EXPECT_EQ(root.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size(), 4);
  // The link's target must keep its contents, not merely exist.
  EXPECT_TRUE(QFileInfo::exists(outside.file()));
  // A root that was never created is no error.
  TemporaryDocument::removeLeftovers(base.filePath("missing"));
}

TEST(TemporaryDocument, RefusesARootThatIsALink) {
  QTemporaryDir base;
  QDir(base.path()).mkdir("elsewhere");
  const QString root = base.filePath("root");
  ASSERT_TRUE(QFile::link(base.filePath("elsewhere"), root));
  EXPECT_THROW(TemporaryDocument("data", root), std::filesystem::filesystem_error);
  // The refusal must come before anything is written through the link.
  EXPECT_TRUE(QDir(base.filePath("elsewhere")).isEmpty());
}

TEST(TemporaryDocument, UncreatableRootIsAFileSystemError) {
  QTemporaryDir base;
  QFile blocker(base.filePath("file"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  // The path leads through a regular file, so creating the directory fails for root too, which a
  // lack of permissions would not ensure.
  EXPECT_THROW(TemporaryDocument("data", base.filePath("file/root")), std::filesystem::filesystem_error);
}

TEST(TemporaryDocument, DefaultRootIsInTheUsersRuntimeDirectory) {
  QTemporaryDir runtime;
  const EnvironmentOverride variable("XDG_RUNTIME_DIR", runtime.path().toUtf8());
  EXPECT_EQ(TemporaryDocument::defaultRoot(), runtime.path() + "/com.orvane.sendora.agent");
}

TEST(TemporaryDocument, DefaultRootWithoutAUsableRuntimeDirectoryNamesTheUser) {
  QTemporaryDir base;
  QFile file(base.filePath("file"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  QDir(base.path()).mkdir("real");
  ASSERT_TRUE(QFile::link(base.filePath("real"), base.filePath("link")));
  // In order: unset, empty, missing, a regular file, and a link to a real directory. None is
  // accepted as a runtime directory, so the root falls back to the shared temporary directory with
  // the user's id in its name.
  const std::optional<QByteArray> cases[] = {std::nullopt, QByteArray(), base.filePath("missing").toUtf8(),
                                             base.filePath("file").toUtf8(), base.filePath("link").toUtf8()};
  for (const auto& runtime : cases) {
    const EnvironmentOverride variable("XDG_RUNTIME_DIR", runtime);
    EXPECT_EQ(TemporaryDocument::defaultRoot(), sharedRootOf(::geteuid())) << runtime.value_or("unset").data();
  }
}

TEST(TemporaryDocument, RuntimeDirectoryOfAnotherUserIsNotUsed) {
  // Only a privileged process may give a directory away with chown.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a directory to another user";
  QTemporaryDir runtime;
  ASSERT_EQ(::chown(runtime.path().toStdString().c_str(), kOtherUser, kOtherUser), 0);
  const EnvironmentOverride variable("XDG_RUNTIME_DIR", runtime.path().toUtf8());
  EXPECT_EQ(TemporaryDocument::defaultRoot(), sharedRootOf(::geteuid()));
}

TEST(TemporaryDocument, RefusesARootOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a directory to another user";
  QTemporaryDir base;
  const QString root = base.filePath("root");
  ASSERT_TRUE(QDir(base.path()).mkdir("root"));
  ASSERT_EQ(::chown(root.toStdString().c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_THROW(TemporaryDocument("data", root), std::filesystem::filesystem_error);
  // Running as root, the test could write into the directory despite its owner, so its being empty
  // shows that the owner was checked and not just the access.
  EXPECT_TRUE(QDir(root).isEmpty());
}

// On one computer the temporary directory is shared; whoever comes first
// must not lock the other user out.
TEST(TemporaryDocument, TwoUsersEachWriteATemporaryDocument) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  QTemporaryDir shared;
  // Mode 01777 is that of a usual /tmp: everyone may create entries, but the sticky bit keeps
  // users from removing each other's.
  ASSERT_EQ(::chmod(shared.path().toStdString().c_str(), 01777), 0);
  const EnvironmentOverride temporary("TMPDIR", shared.path().toUtf8());
  const EnvironmentOverride runtime("XDG_RUNTIME_DIR", std::nullopt);

  // This document is still in place when the other user writes, so the other user meets a root
  // that already exists. Both overrides must be set before defaultRoot() is called here.
  const TemporaryDocument mine("%PDF-1.4 mine", TemporaryDocument::defaultRoot());
  ProcessCommandRunner runner;
  // setpriv switches to the ids of kOtherUser and drops the supplementary groups before it starts
  // the writer, so the writer has no rights left from root. The number has to stay equal to
  // kOtherUser.
  const QStringList asOtherUser{"--reuid=65534", "--regid=65534", "--clear-groups", TEMPORARY_DOCUMENT_WRITER};
  const CommandResult theirs = await(runner.run("/usr/bin/setpriv", asOtherUser, {}));
  mine.remove();

  EXPECT_EQ(theirs.exitCode, 0) << theirs.output.toStdString();
  // The writer's output must begin with a path below the other user's own root.
  EXPECT_TRUE(theirs.output.startsWith(sharedRootOf(kOtherUser) + "/")) << theirs.output.toStdString();
  EXPECT_TRUE(mine.file().startsWith(sharedRootOf(::geteuid()) + "/"));
}

TEST(TemporaryDocument, FailedWriteRemovesTheDocumentDirectory) {
  QTemporaryDir base;
  const QByteArray data(64 * 1024, 'x');
  // A file-size limit below the document makes the write fail half-way; the
  // signal it raises is ignored so that the write reports the error.
  const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit previousLimit{};
  ::getrlimit(RLIMIT_FSIZE, &previousLimit);
  // Only the soft limit is lowered, to 32768 bytes for a document of 65536. The hard limit stays,
  // so the old soft limit can be set again without privileges.
  const rlimit smallLimit{rlim_t(data.size() / 2), previousLimit.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &smallLimit);
  try {
    const TemporaryDocument document(data, base.path());
    ADD_FAILURE() << "the write must fail";
  } catch (const std::filesystem::filesystem_error& error) {
    // The original cause must survive in the exception; a write beyond the limit fails with EFBIG.
    EXPECT_EQ(error.code(), std::errc::file_too_large);
  }
  ::setrlimit(RLIMIT_FSIZE, &previousLimit);
  ::signal(SIGXFSZ, previousHandler);
  // The constructor threw, so no destructor runs for the document; it has to remove its directory
  // itself.
  EXPECT_TRUE(QDir(base.path()).isEmpty());
}
