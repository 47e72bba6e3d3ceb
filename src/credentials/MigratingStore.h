#pragma once

#include <memory>

#include "credentials/CredentialStore.h"

namespace sendora {

// The Secret Service, taking over what the credentials file holds for its
// origin: a computer linked without a desktop session and started later in
// one keeps its link, and the credentials live in one place. When the
// keychain holds none for the origin but the file does, they move into the
// keychain and leave the file. Saving goes to the keychain; clearing clears
// both, so that an unlink leaves no token behind in either.
class MigratingStore : public CredentialStore {
 public:
  MigratingStore(std::unique_ptr<CredentialStore> keychain, std::unique_ptr<CredentialStore> file);

  std::optional<DeviceCredentials> load() override;
  QCoro::Task<std::optional<DeviceCredentials>> loadConcurrently(std::stop_token stop) override;
  void save(const DeviceCredentials& credentials) override;
  // Tries both; throws the first failure once both were tried.
  void clear() override;
  void checkWritable() override;
  QCoro::Task<void> checkWritableConcurrently(std::stop_token stop) override;
  QString description() const override;

 private:
  // The keychain's own credentials when it has some, else what the file
  // holds, moved into the keychain.
  std::optional<DeviceCredentials> takeOverFromFile(std::optional<DeviceCredentials> kept);
  void moveIntoKeychain(const DeviceCredentials& credentials);

  std::unique_ptr<CredentialStore> keychain_;
  std::unique_ptr<CredentialStore> file_;
};

}  // namespace sendora
