#pragma once

#include <memory>

#include "credentials/CredentialStore.h"

namespace sendora {

// The Secret Service where one answers and can keep a link made now, else
// the file. The first read of the credentials chooses: one round of calls
// tells both whether a Secret Service answers and what it holds, and a
// second whether it could save without a prompt that nobody can answer (a
// keyring locked, or never made, on a computer without a display). An
// operation that comes before any read asks only whether one answers. The
// choice then holds for the life of the store.
class AutomaticStore : public CredentialStore {
 public:
  AutomaticStore(std::unique_ptr<CredentialStore> secretService, std::unique_ptr<CredentialStore> file);

  std::optional<DeviceCredentials> load() override;
  QCoro::Task<std::optional<DeviceCredentials>> loadConcurrently(std::stop_token stop) override;
  void save(const DeviceCredentials& credentials) override;
  void clear() override;
  void checkWritable() override;
  // Before the choice, the Secret Service's, which is asked first; the file
  // chosen over a keyring that would need a prompt says so.
  QString description() const override;

 private:
  CredentialStore& chosen();
  // False where the Secret Service could save only through a prompt that
  // nobody can answer. Other failures leave it chosen: linking checks again,
  // and says what is wrong.
  QCoro::Task<bool> savesWithoutPrompt(std::stop_token stop);

  std::unique_ptr<CredentialStore> secretService_;
  std::unique_ptr<CredentialStore> file_;
  CredentialStore* chosen_ = nullptr;
  bool keyringNeedsPrompt_ = false;
};

}  // namespace sendora
