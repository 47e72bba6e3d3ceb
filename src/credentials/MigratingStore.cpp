#include "credentials/MigratingStore.h"

#include <exception>

#include "support/Outcome.h"

namespace sendora {

MigratingStore::MigratingStore(std::unique_ptr<CredentialStore> keychain, std::unique_ptr<CredentialStore> file)
    : keychain_(std::move(keychain)), file_(std::move(file)) {}

std::optional<DeviceCredentials> MigratingStore::load() { return takeOverFromFile(keychain_->load()); }

QCoro::Task<std::optional<DeviceCredentials>> MigratingStore::loadConcurrently(std::stop_token stop) {
  std::optional<DeviceCredentials> kept = co_await keychain_->loadConcurrently(stop);
  co_return takeOverFromFile(std::move(kept));
}

std::optional<DeviceCredentials> MigratingStore::takeOverFromFile(std::optional<DeviceCredentials> kept) {
  if (kept) return kept;
  const std::optional<DeviceCredentials> left = file_->load();
  if (left) moveIntoKeychain(*left);
  return left;
}

// The file keeps the credentials until the keychain has them. A move that
// fails (the user declined to unlock the keyring) leaves them in the file and
// is tried again at the next start; the computer is linked all the same, as
// linking again would leave an unused device on the service.
void MigratingStore::moveIntoKeychain(const DeviceCredentials& credentials) {
  try {
    keychain_->save(credentials);
    file_->clear();
  } catch (...) {
    // Linked from wherever they are now; both places are cleared at unlink.
  }
}

void MigratingStore::save(const DeviceCredentials& credentials) { keychain_->save(credentials); }

void MigratingStore::clear() {
  std::exception_ptr failure;
  for (CredentialStore* store : {keychain_.get(), file_.get()}) {
    const std::exception_ptr refused = outcomeOf([store] { store->clear(); }).failure();
    if (!failure) failure = refused;
  }
  if (failure) std::rethrow_exception(failure);
}

void MigratingStore::checkWritable() { keychain_->checkWritable(); }

QCoro::Task<void> MigratingStore::checkWritableConcurrently(std::stop_token stop) {
  co_await keychain_->checkWritableConcurrently(stop);
}

QString MigratingStore::description() const { return keychain_->description(); }

}  // namespace sendora
