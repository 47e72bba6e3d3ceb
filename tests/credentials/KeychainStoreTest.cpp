// Runs against the gnome-keyring that the test script starts on a private
// session bus. Every test uses origins of its own, so tests never share items.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <chrono>
#include <functional>

#include "credentials/DeviceCredentials.h"
#include "credentials/KeychainError.h"
#include "credentials/KeychainStore.h"
#include "harness/HeadlessKeyring.h"
#include "harness/StoppedSecretService.h"
#include "support/DecodingError.h"

namespace sendora {
namespace {

constexpr auto kService = "com.orvane.sendora.agent";
// Limits the wait for a child process, so one that hangs fails its test and does not hold up the
// run.
constexpr int kChildTimeoutMs = 30000;

// Names the two attributes by which items are found. The value starts zeroed, so the first unused
// attribute has a null name, which ends the list for libsecret. Being static, it is built once and
// its address stays valid.
const SecretSchema& itemSchema() {
  static const SecretSchema schema = [] {
    SecretSchema built{};
    built.name = kService;
    built.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    built.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return built;
  }();
  return schema;
}

QUrl uniqueHttpsOrigin() {
  return QUrl("https://" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".keychain-test.example");
}

QUrl uniqueLocalOrigin() {
  // The upper bound is exclusive, so ports run from 1024 to 65535. The origin serves as a key in
  // the keyring.
  return QUrl("http://127.0.0.1:" + QString::number(QRandomGenerator::global()->bounded(1024, 65536)));
}

// Items with the store's attributes, across every collection or in the
// default one only.
int itemCount(const QUrl& origin, bool defaultCollectionOnly) {
  // The table below stores pointers and copies nothing, so this array must live until the table is
  // released.
  const QByteArray account = origin.toString(QUrl::FullyEncoded).toUtf8();
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(kService));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.constData()));
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  GList* items = nullptr;
  if (defaultCollectionOnly) {
    // The alias leads to whichever collection is the default at present, so the count does not
    // depend on its name.
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    items = secret_collection_search_sync(collection, &itemSchema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_object_unref(collection);
  } else {
    // Without SECRET_SEARCH_ALL the search would return one match at most, and a duplicate item
    // would go unnoticed.
    items = secret_service_search_sync(service, &itemSchema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
  }
  // A failed search gives a null list, whose length is 0. Without this check an error would look
  // like an absent item.
  EXPECT_EQ(error, nullptr);
  const int count = static_cast<int>(g_list_length(items));
  g_list_free_full(items, g_object_unref);
  g_object_unref(service);
  g_hash_table_unref(attributes);
  return count;
}

// Writes an item as another program could, bypassing the store's encoder.
void storeRawItem(const QUrl& origin, const QByteArray& data) {
  GError* error = nullptr;
  // The attributes follow as pairs of name and value, and the last null pointer ends them. They
  // must match those the store uses, or it would not find the item.
  secret_password_store_sync(&itemSchema(), SECRET_COLLECTION_DEFAULT, "raw test item", data.constData(), nullptr,
                             &error, "service", kService, "account",
                             origin.toString(QUrl::FullyEncoded).toUtf8().constData(), nullptr);
  ASSERT_EQ(error, nullptr);
}

// Reads the item through a separate program, so a test can see what was stored without relying on
// the store's own load.
QByteArray secretToolLookup(const QUrl& origin) {
  QProcess tool;
  tool.start("secret-tool", {"lookup", "service", kService, "account", origin.toString(QUrl::FullyEncoded)});
  EXPECT_TRUE(tool.waitForFinished(kChildTimeoutMs));
  EXPECT_EQ(tool.exitCode(), 0);
  return tool.readAllStandardOutput();
}

TEST(KeychainStore, AProviderThatStopsAnsweringFailsWithinTheLimitWhileTheLoopTurns) {
  using namespace std::chrono_literals;
  const QUrl origin = uniqueHttpsOrigin();
  // Stored within the usual limit: a keyring that just started may take
  // longer than the short one below for its first call on a busy machine.
  KeychainStore(origin).save(DeviceCredentials{"device-1", "token-1", "Desk"});
  // Three operations that each use up 300 ms take about 900 ms, well inside the 3000 ms allowed
  // below. A timer of 20 ms could fire some 45 times in that span, and more than 10 are asked for.
  KeychainStore store(origin, 300ms);
  int ticks = 0;
  QTimer ticking;
  // The count grows while events are handled, so a store that blocked the thread during its wait
  // would leave it near zero.
  QObject::connect(&ticking, &QTimer::timeout, [&ticks] { ++ticks; });
  ticking.start(20);
  QElapsedTimer elapsed;
  elapsed.start();
  // The agent calls its store from within its running event loop.
  QEventLoop running;
  // Queued before exec, so the operations start once the loop is running, nested inside it.
  QTimer::singleShot(0, [&] {
    // The guard lives until the end of this lambda, so the provider is held just for the three
    // operations and can answer the load at the end of the test.
    const harness::StoppedSecretService stopped;
    EXPECT_TRUE(stopped.isStopped());
    // The lambdas have different types, so they are wrapped by hand to let the list have one
    // element type.
    const auto operations = {std::function<void()>([&] { store.load(); }), std::function<void()>([&] {
                               store.save(DeviceCredentials{"d", "t", "n"});
                             }),
                             std::function<void()>([&] { store.clear(); })};
    for (const auto& operation : operations) {
      try {
        operation();
        ADD_FAILURE() << "a stopped provider answered";
      } catch (const KeychainError& error) {
        EXPECT_EQ(error.status(), KeychainError::kNotAvailable);
      }
    }
    // Ends the exec call below, which would otherwise go on waiting.
    running.quit();
  });
  running.exec();
  EXPECT_LT(elapsed.elapsed(), 3000);
  EXPECT_GT(ticks, 10) << "the event loop stood still";
  // Answering again, the provider still holds what was saved before.
  EXPECT_EQ(store.load()->deviceToken, "token-1");
}

TEST(KeychainStore, LoadWithoutItemIsAbsent) {
  KeychainStore store(uniqueHttpsOrigin());
  EXPECT_FALSE(store.load().has_value());
}

TEST(KeychainStore, SavingTwiceKeepsOneItemWithTheSecondToken) {
  const QUrl origin = uniqueHttpsOrigin();
  KeychainStore store(origin);
  const DeviceCredentials first{"device-1", "first-token", "Office"};
  // Differs from the first in its token alone, so the comparison tells which of the two saves is
  // in force.
  const DeviceCredentials second{"device-1", "second-token", "Office"};

  store.save(first);
  store.save(second);

  // Compared, never printed: a mismatch must not show a token.
  EXPECT_TRUE(store.load() == second);
  // One item across the collections and one in the default collection together mean that the
  // single item lies in the default one. A second save that added an item would give 2.
  EXPECT_EQ(itemCount(origin, false), 1);
  EXPECT_EQ(itemCount(origin, true), 1);
  EXPECT_TRUE(DeviceCredentials::fromStoredForm(secretToolLookup(origin)) == second);
  // The tests share one keyring, so the item is taken out again when the test is done with it.
  store.clear();
}

TEST(KeychainStore, ClearWithoutItemSucceeds) {
  KeychainStore store(uniqueHttpsOrigin());
  EXPECT_NO_THROW(store.clear());
  EXPECT_FALSE(store.load().has_value());
}

TEST(KeychainStore, ClearRemovesTheItem) {
  const QUrl origin = uniqueHttpsOrigin();
  KeychainStore store(origin);
  store.save({"device-1", "token", "Office"});

  store.clear();

  EXPECT_FALSE(store.load().has_value());
  // A load that finds nothing does not prove deletion, so the keyring itself is searched in all
  // its collections.
  EXPECT_EQ(itemCount(origin, false), 0);
}

TEST(KeychainStore, TwoOriginsKeepIndependentItems) {
  KeychainStore remote(uniqueHttpsOrigin());
  // The pair covers both shapes of origin: https with a host name, and http with an address and a
  // port.
  KeychainStore local(uniqueLocalOrigin());
  const DeviceCredentials remoteCredentials{"remote-device", "remote-token", "Office"};
  const DeviceCredentials localCredentials{"local-device", "local-token", "Office"};

  remote.save(remoteCredentials);
  local.save(localCredentials);
  EXPECT_TRUE(remote.load() == remoteCredentials);
  EXPECT_TRUE(local.load() == localCredentials);

  local.clear();
  EXPECT_TRUE(remote.load() == remoteCredentials);
  EXPECT_FALSE(local.load().has_value());
  remote.clear();
}

TEST(KeychainStore, UndecodableItemFailsToLoadUntilOverwritten) {
  // The rows fail at different points: a member is missing, is null or has the wrong type, the
  // document is not an object, or the text does not parse.
  const struct {
    const char* fault;
    QByteArray data;
  } undecodable[] = {
      {"no device name", R"({"deviceId":"d","deviceToken":"t"})"},
      {"null device name", R"({"deviceId":"d","deviceToken":"t","deviceName":null})"},
      {"numeric device name", R"({"deviceId":"d","deviceToken":"t","deviceName":42})"},
      {"array", R"(["d","t","n"])"},
      {"not JSON", "not json"},
  };
  for (const auto& item : undecodable) {
    SCOPED_TRACE(item.fault);
    // A new origin per row keeps one row's item from answering for the next.
    const QUrl origin = uniqueHttpsOrigin();
    storeRawItem(origin, item.data);
    KeychainStore store(origin);

    // Bad data must be told apart from no data: an absent result here would hide that an item
    // exists.
    EXPECT_THROW(store.load(), DecodingError);

    const DeviceCredentials credentials{"device-1", "token", "Office"};
    // Saving does not need to decode the old item, so it is the way out of this state.
    store.save(credentials);
    EXPECT_TRUE(store.load() == credentials);
    store.clear();
  }
}

// Without a reachable Secret Service every operation reports "not available"
// and returns, rather than waiting on the bus or starting one; the agent
// then chooses the credentials file.
class KeychainStoreWithoutSecretService : public ::testing::Test {
 protected:
  // Runs the probe as a child, so the changed environment does not touch the bus connection of the
  // test process. Returns the lines it printed, in order.
  QStringList runProbe(const QProcessEnvironment& environment) {
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(KEYCHAIN_PROBE);
    const bool finished = probe.waitForFinished(kChildTimeoutMs);
    if (!finished) {
      // The process is killed and then waited for, so it is gone before its output is read and the
      // QProcess is destroyed.
      probe.kill();
      probe.waitForFinished();
    }
    EXPECT_TRUE(finished) << "the store waited for a bus that is not there";
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    return QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  }

  // GLib, left to itself, autolaunches a bus through dbus-launch when it
  // finds no address; this one only leaves a mark and stalls.
  void SetUp() override {
    QFile launcher(directory_.filePath("dbus-launch"));
    ASSERT_TRUE(launcher.open(QIODevice::WriteOnly));
    // The mark lands beside the script, in the test's own folder. The sleep of 60 seconds outlasts
    // the 30 allowed for the probe, so a store that waits for the launcher also fails by time.
    launcher.write("#!/bin/sh\ntouch \"$(dirname \"$0\")/autolaunched\"\nsleep 60\n");
    launcher.close();
    // Without the execute permission the search along PATH would pass over this file and could
    // reach a real dbus-launch.
    launcher.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  // Runs after each test of this fixture, so an attempt to start a bus fails the test even when
  // the probe printed what was expected.
  void TearDown() override { EXPECT_FALSE(QFile::exists(directory_.filePath("autolaunched"))); }

  // The test's own environment with no way to the real session bus.
  QProcessEnvironment isolatedEnvironment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DBUS_SESSION_BUS_ADDRESS");
    // GLib also looks for a socket named "bus" in the runtime folder, so that must not be the real
    // one. The display is set because autolaunch needs one, and without it the fake launcher would
    // prove nothing. Its folder comes first in PATH, so it is found before a real one.
    environment.insert("XDG_RUNTIME_DIR", directory_.path());
    environment.insert("DISPLAY", ":97");
    environment.insert("PATH", directory_.path() + ":" + environment.value("PATH"));
    return environment;
  }

  QTemporaryDir directory_;
  // The automatic choice then reads the file.
  const QStringList notAvailable_ = {"load -25291", "save -25291",  "clear -25291", "check -25291",
                                     "answers no",  "automatic ok", "chosen file"};
};

TEST_F(KeychainStoreWithoutSecretService, NoSessionBusAddressFailsEveryOperation) {
  // The four store operations give the same status. The automatic choice still ends "ok", because
  // a missing credentials file loads as absent and is no failure.
  EXPECT_EQ(runProbe(isolatedEnvironment()), notAvailable_);
}

TEST_F(KeychainStoreWithoutSecretService, SessionBusAddressOfNothingFailsEveryOperation) {
  QProcessEnvironment environment = isolatedEnvironment();
  // The address is well formed but no socket exists there, so connecting fails, unlike the case
  // above where no address is known.
  environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + directory_.filePath("missing"));
  EXPECT_EQ(runProbe(environment), notAvailable_);
}

TEST_F(KeychainStoreWithoutSecretService, BusWithoutProviderFailsEveryOperation) {
  // A bus that knows no services to start, so nothing can own the name.
  const QString config = directory_.filePath("bus.conf");
  QFile file(config);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QString(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                 .arg(directory_.path())
                 .toUtf8());
  // Closing writes out the buffered text. The daemon started below reads the file by its path and
  // needs it complete.
  file.close();
  QProcess bus;
  // Without forking the daemon stays the direct child, so terminate reaches it. It chooses a
  // socket name in the given folder and prints the address on standard output.
  bus.start("dbus-daemon", {"--nofork", "--print-address=1", "--config-file=" + config});
  // The printed address shows that the bus has its socket, so the probe does not start too early.
  ASSERT_TRUE(bus.waitForReadyRead(kChildTimeoutMs));
  const QString address = QString::fromUtf8(bus.readLine()).trimmed();

  QProcessEnvironment environment = isolatedEnvironment();
  environment.insert("DBUS_SESSION_BUS_ADDRESS", address);
  // Connecting succeeds here and the missing name owner is what fails, yet the outcome must be the
  // same as with no bus.
  EXPECT_EQ(runProbe(environment), notAvailable_);

  bus.terminate();
  bus.waitForFinished(kChildTimeoutMs);
}

// A keyring that only a prompt would open, on a computer without a display:
// nothing is read, a save refuses at once without showing a prompt, and the
// automatic choice takes the file.
class KeychainStoreWhereNobodyCanAnswerAPrompt : public KeychainStoreWithoutSecretService {};

TEST_F(KeychainStoreWhereNobodyCanAnswerAPrompt, SavingFailsWithoutAskingAndTheFileIsChosen) {
  using Collection = harness::HeadlessKeyring::Collection;
  for (const Collection collection : {Collection::locked, Collection::absent}) {
    SCOPED_TRACE(collection == Collection::locked ? "locked" : "never made");
    harness::HeadlessKeyring keyring(collection);
    ASSERT_TRUE(keyring.isReady());
    EXPECT_EQ(runProbe(keyring.environmentFor(isolatedEnvironment())),
              QStringList({"load ok", "save -25293", "clear ok", "check -25293", "answers yes", "automatic ok",
                           "chosen file"}));
    EXPECT_FALSE(keyring.promptAsked());
  }
}

}  // namespace
}  // namespace sendora
