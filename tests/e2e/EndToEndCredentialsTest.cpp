// Where the agent keeps its credentials: in a file of its own on a computer
// without a desktop session, in the Secret Service once the session has one.
#include <signal.h>
#include <sys/stat.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <functional>
#include <optional>

#include "EndToEndFixture.h"

namespace sendora::e2e {
namespace {

constexpr auto kStoreVariable = "SENDORA_CREDENTIAL_STORE";
constexpr auto kLinkedAs = "Linked as ";

mode_t modeOf(const QString& path) {
  struct stat status {};
  if (::lstat(QFile::encodeName(path).constData(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

class EndToEndCredentials : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(startService());
  }

  QString credentialsFolder() const { return QFileInfo(credentialsFile()).path(); }
  qsizetype links() const { return state().value("links").toArray().size(); }
  qsizetype devices() const { return state().value("devices").toArray().size(); }

  // Starts the agent again and waits until it shows itself linked.
  void restartLinked() {
    stopAgent(SIGTERM);
    startAgent();
    ASSERT_TRUE(waitUntil([this] { return agentOutput().contains(kLinkedAs); })) << agentOutput().toStdString();
  }
};

TEST_F(EndToEndCredentials, WithoutASessionBusTheLinkLivesInAPrivateFileUntilUnlinked) {
  useSessionBus(false);
  ASSERT_NO_FATAL_FAILURE(startLinkedAgent());
  EXPECT_TRUE(credentialsInFile());
  EXPECT_FALSE(storedCredentials());
  EXPECT_EQ(modeOf(credentialsFile()), 0600u);
  EXPECT_EQ(modeOf(credentialsFolder()), 0700u);

  ASSERT_NO_FATAL_FAILURE(restartLinked());
  EXPECT_EQ(links(), 1) << "the restarted agent linked again";
  EXPECT_EQ(devices(), 1);

  EXPECT_EQ(command({"unlink"}).status, 0);
  EXPECT_FALSE(QFile::exists(credentialsFile()));
}

// A computer linked without a desktop session, later started in one. The
// file is forced first although the session has a Secret Service.
TEST_F(EndToEndCredentials, ALinkKeptInTheFileMovesIntoTheSecretServiceWhenOneIsUsed) {
  setAgentVariable(kStoreVariable, "file");
  ASSERT_NO_FATAL_FAILURE(startLinkedAgent());
  EXPECT_TRUE(credentialsInFile());
  EXPECT_FALSE(storedCredentials());

  removeAgentVariable(kStoreVariable);
  ASSERT_NO_FATAL_FAILURE(restartLinked());
  EXPECT_TRUE(storedCredentials());
  EXPECT_FALSE(QFile::exists(credentialsFile()));
  EXPECT_EQ(links(), 1) << "the restarted agent linked again";

  EXPECT_EQ(command({"unlink"}).status, 0);
  EXPECT_FALSE(storedCredentials());
}

// The service would issue a device whose token is then thrown away.
TEST_F(EndToEndCredentials, WhereCredentialsCannotBeKeptNoLinkStartsAndTheNoticeSaysWhy) {
  const struct {
    const char* store;
    std::function<void()> arrange;
    std::function<QString()> notice;
  } unkeepable[] = {
      {"group-readable file",
       [this] {
         ASSERT_TRUE(QDir().mkpath(credentialsFolder()));
         QFile::setPermissions(credentialsFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
         QFile file(credentialsFile());
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         file.write("{}");
         file.close();
         ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
       },
       [this] {
         return "Sendora does not use " + credentialsFile() +
                ": other users can reach it. Make it yours alone with: " + "chmod 600 '" + credentialsFile() + "'";
       }},
      {"Secret Service forced where none answers", [this] { setAgentVariable(kStoreVariable, "secret-service"); },
       [] {
         return QString(
             "The Secret Service does not answer, so this computer could not keep its link. Start a keyring, or set "
             "SENDORA_CREDENTIAL_STORE=file, then link again.");
       }},
      {"Secret Service forced where its keyring would ask for a password nobody can type",
       [this] { ASSERT_TRUE(useHeadlessKeyring(harness::HeadlessKeyring::Collection::locked)); },
       [] {
         return QString(
             "The keyring would ask for its password, and without a display nobody can answer, so this computer "
             "could not keep its link. Unlock the keyring, or set SENDORA_CREDENTIAL_STORE=file, then link again.");
       }},
  };
  useSessionBus(false);
  for (const auto& row : unkeepable) {
    SCOPED_TRACE(row.store);
    ASSERT_NO_FATAL_FAILURE(row.arrange());
    startAgent();
    ASSERT_TRUE(waitUntil([&] { return agentOutput().contains(row.notice()); })) << agentOutput().toStdString();
    // Answering, the agent is past its start, where it would have begun linking.
    ASSERT_FALSE(agentStatus().isEmpty());
    EXPECT_EQ(links(), 0);
    const auto link = command({"link"});
    EXPECT_NE(link.status, 0);
    EXPECT_TRUE(link.errors.contains(row.notice())) << link.errors.toStdString();
    EXPECT_EQ(links(), 0);
    stopAgent(SIGTERM);
  }
  EXPECT_EQ(QFile(credentialsFile()).size(), 2) << "the refused file was changed";
  EXPECT_FALSE(headlessKeyring()->promptAsked());
}

// A user service on a computer without a display, where the session's keyring
// could keep a token only through a prompt that nobody can answer.
class EndToEndHeadlessKeyring : public EndToEndCredentials {
 protected:
  using Collection = harness::HeadlessKeyring::Collection;

  void expectLinkInTheFile(Collection collection) {
    ASSERT_TRUE(useHeadlessKeyring(collection));
    ASSERT_NO_FATAL_FAILURE(startLinkedAgent());
    EXPECT_TRUE(credentialsInFile());
    EXPECT_EQ(agentStatus().value("credentialStore").toString(),
              "file " + credentialsFile() +
                  " (the keyring would ask for its password, and without a display nobody can answer)");
    EXPECT_EQ(links(), 1);
    EXPECT_FALSE(headlessKeyring()->promptAsked());
    EXPECT_EQ(headlessKeyring()->defaultCollectionLocked(),
              collection == Collection::locked ? std::optional<bool>(true) : std::nullopt)
        << "the agent opened the keyring";
    EXPECT_EQ(command({"unlink"}).status, 0);
    EXPECT_FALSE(QFile::exists(credentialsFile()));
  }
};

TEST_F(EndToEndHeadlessKeyring, ALockedKeyringLeavesTheLinkToTheFile) { expectLinkInTheFile(Collection::locked); }

TEST_F(EndToEndHeadlessKeyring, AKeyringNeverMadeLeavesTheLinkToTheFile) { expectLinkInTheFile(Collection::absent); }

}  // namespace
}  // namespace sendora::e2e
