// Runs each store operation once and prints how it ended: "ok", the
// KeychainError status, or "other" for any other failure; then whether the
// session has a Secret Service to choose, and which store the automatic
// choice takes at its first read.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>

#include "Await.h"
#include "credentials/AutomaticStore.h"
#include "credentials/FileStore.h"
#include "credentials/KeychainError.h"
#include "credentials/KeychainStore.h"

namespace {

void report(const char* name, const std::function<void()>& operation) {
  try {
    operation();
    std::printf("%s ok\n", name);
  } catch (const sendora::KeychainError& error) {
    std::printf("%s %d\n", name, static_cast<int>(error.status()));
  } catch (const std::exception&) {
    std::printf("%s other\n", name);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const QUrl origin("https://probe.keychain-test.example");
  sendora::KeychainStore store(origin);
  report("load", [&] { store.load(); });
  report("save", [&] { store.save({"probe-device", "probe-token", "Probe"}); });
  report("clear", [&] { store.clear(); });
  report("check", [&] { store.checkWritable(); });
  std::printf("answers %s\n", sendora::KeychainStore::answers() ? "yes" : "no");

  const QCoreApplication application(argc, argv);
  const QTemporaryDir folder;
  sendora::AutomaticStore automatic(std::make_unique<sendora::KeychainStore>(origin),
                                    std::make_unique<sendora::FileStore>(origin, folder.filePath("credentials.json")));
  report("automatic", [&] { sendora::testing::await(automatic.loadConcurrently({})); });
  std::printf("chosen %s\n", automatic.description() == store.description() ? "secret-service" : "file");
  return 0;
}
