// The Secret Service of the test script's private session, beside a
// credentials file of the test's own. Every test uses origins of its own.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <memory>
#include <optional>

#include "Await.h"
#include "credentials/DeviceCredentials.h"
#include "credentials/FileStore.h"
#include "credentials/KeychainStore.h"
#include "credentials/MigratingStore.h"
#include "credentials/StoreChoice.h"

namespace sendora {
namespace {

const DeviceCredentials kLinkedHeadless{"headless-device", "headless-token", "Server"};
const DeviceCredentials kLinkedOnDesktop{"desktop-device", "desktop-token", "Desk"};

class MigratingStoreTest : public ::testing::Test {
 protected:
  void TearDown() override { KeychainStore(origin_).clear(); }

  MigratingStore store() const {
    return MigratingStore(std::make_unique<KeychainStore>(origin_), std::make_unique<FileStore>(origin_, file()));
  }
  QString file() const { return home_.filePath("state/com.orvane.sendora.agent/credentials.json"); }

  const QUrl origin_{"https://" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".keychain-test.example"};
  QTemporaryDir home_;
};

TEST_F(MigratingStoreTest, CredentialsLeftInTheFileMoveIntoTheKeychain) {
  FileStore(origin_, file()).save(kLinkedHeadless);

  EXPECT_TRUE(store().load() == kLinkedHeadless);

  EXPECT_TRUE(KeychainStore(origin_).load() == kLinkedHeadless);
  EXPECT_FALSE(QFile::exists(file()));
  EXPECT_TRUE(store().load() == kLinkedHeadless);
}

TEST_F(MigratingStoreTest, TheKeychainsOwnWinAndClearingEmptiesBoth) {
  KeychainStore(origin_).save(kLinkedOnDesktop);
  FileStore(origin_, file()).save(kLinkedHeadless);
  EXPECT_TRUE(store().load() == kLinkedOnDesktop);

  store().clear();

  EXPECT_FALSE(KeychainStore(origin_).load().has_value());
  EXPECT_FALSE(FileStore(origin_, file()).load().has_value());
}

TEST(StoreChoice, TheVariableNamesAStoreOrNone) {
  using storechoice::Kind;
  const struct {
    std::optional<QByteArray> value;
    std::optional<Kind> kind;
  } cases[] = {
      {std::nullopt, Kind::automatic},
      {"secret-service", Kind::secretService},
      {"file", Kind::file},
      {"", std::nullopt},
      {"keychain", std::nullopt},
      {"File", std::nullopt},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.value.value_or("(unset)").toStdString());
    EXPECT_EQ(storechoice::parse(row.value), row.kind);
  }
}

// Where no Secret Service answers, the automatic choice is the file: the
// probe without a session bus and the headless end-to-end tests show it.
TEST(StoreChoice, TheSecretServiceIsChosenWhereOneAnswersUnlessTheFileIsForced) {
  const QUrl origin("https://choice.keychain-test.example");
  const QString file = "/nonexistent/credentials.json";
  using storechoice::Kind;
  // The first read chooses: one that reaches the Secret Service keeps it.
  const std::unique_ptr<CredentialStore> automatic = storechoice::make(origin, Kind::automatic, file);
  EXPECT_FALSE(testing::await(automatic->loadConcurrently({})).has_value());
  EXPECT_EQ(automatic->description(), "Secret Service");
  EXPECT_EQ(storechoice::make(origin, Kind::secretService, file)->description(), "Secret Service");
  EXPECT_EQ(storechoice::make(origin, Kind::file, file)->description(), "file /nonexistent/credentials.json");
}

}  // namespace
}  // namespace sendora
