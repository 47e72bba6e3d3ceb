#include "credentials/AutomaticStore.h"

#include "credentials/KeychainStore.h"
#include "credentials/SecretServiceAbsent.h"
#include "credentials/SecretServiceLocked.h"

namespace sendora {
namespace {

constexpr auto kChosenOverLockedKeyring =
    "%1 (the keyring would ask for its password, and without a display nobody can answer)";

}  // namespace

AutomaticStore::AutomaticStore(std::unique_ptr<CredentialStore> secretService, std::unique_ptr<CredentialStore> file)
    : secretService_(std::move(secretService)), file_(std::move(file)) {}

std::optional<DeviceCredentials> AutomaticStore::load() { return chosen().load(); }

// Any end of the read but absence says that a Secret Service answered. What
// it read may have come from the file (MigratingStore), and stays there with
// the file chosen.
QCoro::Task<std::optional<DeviceCredentials>> AutomaticStore::loadConcurrently(std::stop_token stop) {
  if (chosen_ != nullptr) co_return co_await chosen_->loadConcurrently(stop);
  chosen_ = secretService_.get();
  try {
    std::optional<DeviceCredentials> kept = co_await secretService_->loadConcurrently(stop);
    const bool saves = co_await savesWithoutPrompt(stop);
    if (saves) co_return kept;
    keyringNeedsPrompt_ = true;
  } catch (const SecretServiceAbsent&) {
    // Nothing on this session keeps secrets: the file does.
  }
  chosen_ = file_.get();
  co_return file_->load();
}

QCoro::Task<bool> AutomaticStore::savesWithoutPrompt(std::stop_token stop) {
  try {
    co_await secretService_->checkWritableConcurrently(stop);
  } catch (const SecretServiceLocked&) {
    co_return false;
  } catch (const KeychainError&) {
    // Not for want of a prompt.
  }
  co_return true;
}

void AutomaticStore::save(const DeviceCredentials& credentials) { chosen().save(credentials); }

void AutomaticStore::clear() { chosen().clear(); }

void AutomaticStore::checkWritable() { chosen().checkWritable(); }

QString AutomaticStore::description() const {
  if (keyringNeedsPrompt_) return QString(kChosenOverLockedKeyring).arg(file_->description());
  return (chosen_ ? chosen_ : secretService_.get())->description();
}

CredentialStore& AutomaticStore::chosen() {
  if (chosen_ == nullptr) chosen_ = KeychainStore::answers() ? secretService_.get() : file_.get();
  return *chosen_;
}

}  // namespace sendora
