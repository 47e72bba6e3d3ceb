#pragma once

#include <memory>

#include "credentials/CredentialStore.h"

namespace sendora {

// The Secret Service where one answers, else the file. The first read of
// the credentials chooses: one round of calls tells both whether a Secret
// Service answers and what it holds. An operation that comes before any
// read asks whether one answers first. The choice then holds for the life
// of the store.
class AutomaticStore : public CredentialStore {
 public:
  AutomaticStore(std::unique_ptr<CredentialStore> secretService, std::unique_ptr<CredentialStore> file);

  std::optional<DeviceCredentials> load() override;
  QCoro::Task<std::optional<DeviceCredentials>> loadConcurrently(std::stop_token stop) override;
  void save(const DeviceCredentials& credentials) override;
  void clear() override;
  void checkWritable() override;
  // Before the choice, the Secret Service's, which is asked first.
  QString description() const override;

 private:
  CredentialStore& chosen();

  std::unique_ptr<CredentialStore> secretService_;
  std::unique_ptr<CredentialStore> file_;
  CredentialStore* chosen_ = nullptr;
};

}  // namespace sendora
