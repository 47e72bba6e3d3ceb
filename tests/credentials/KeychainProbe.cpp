// Runs each store operation once and prints how it ended: "ok", the
// KeychainError status, or "other" for any other failure; then whether the
// session has a Secret Service to choose.
#include <cstdio>
#include <exception>
#include <functional>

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

int main() {
  sendora::KeychainStore store(QUrl("https://probe.keychain-test.example"));
  report("load", [&] { store.load(); });
  report("save", [&] { store.save({"probe-device", "probe-token", "Probe"}); });
  report("clear", [&] { store.clear(); });
  report("check", [&] { store.checkWritable(); });
  std::printf("answers %s\n", sendora::KeychainStore::answers() ? "yes" : "no");
  return 0;
}
