/*
 * Passes each store operation on to one of two stores and keeps the pick in chosen_, so later
 * calls go to the same one. loadConcurrently() settles the pick by trying the Secret Service
 * itself, while the synchronous operations settle it through chosen(), which asks
 * KeychainStore::answers() first.
 */
#include "credentials/AutomaticStore.h"

#include "credentials/KeychainStore.h"
#include "credentials/SecretServiceAbsent.h"

namespace sendora {

AutomaticStore::AutomaticStore(std::unique_ptr<CredentialStore> secretService, std::unique_ptr<CredentialStore> file)
    : secretService_(std::move(secretService)), file_(std::move(file)) {}

std::optional<DeviceCredentials> AutomaticStore::load() { return chosen().load(); }

// Any end of the read but absence says that a Secret Service answered.
QCoro::Task<std::optional<DeviceCredentials>> AutomaticStore::loadConcurrently(std::stop_token stop) {
  if (chosen_ != nullptr) co_return co_await chosen_->loadConcurrently(stop);
  // Set before the read, because an exception other than SecretServiceAbsent leaves this method
  // without passing another assignment.
  chosen_ = secretService_.get();
  try {
    co_return co_await secretService_->loadConcurrently(stop);
  } catch (const SecretServiceAbsent&) {
    chosen_ = file_.get();
  }
  co_return file_->load();
}

void AutomaticStore::save(const DeviceCredentials& credentials) { chosen().save(credentials); }

void AutomaticStore::clear() { chosen().clear(); }

void AutomaticStore::checkWritable() { chosen().checkWritable(); }

QString AutomaticStore::description() const { return (chosen_ ? chosen_ : secretService_.get())->description(); }

CredentialStore& AutomaticStore::chosen() {
  if (chosen_ == nullptr) chosen_ = KeychainStore::answers() ? secretService_.get() : file_.get();
  return *chosen_;
}

}  // namespace sendora
