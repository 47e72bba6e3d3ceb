#pragma once

#include <QByteArray>
#include <QUrl>
#include <chrono>

#include "credentials/CredentialStore.h"

namespace sendora {

// Keeps the credentials of one server origin as one item in the user's
// default Secret Service collection, found by the service name and the
// origin's text. Items of other origins are never touched.
//
// Each operation runs its D-Bus round trips on a thread of its own (see
// SecretServiceCalls): loadConcurrently() while the event loop goes on, the
// others while the caller waits, every Secret Service call within
// `callLimit` (past it, "not available"), save for the desktop asking to
// unlock a locked collection, which waits for the user. Where nobody can
// answer such a prompt (`prompts` false), none is shown: a locked item reads
// as "authorisation failed", and a save that would need one fails as
// SecretServiceLocked. Failures are KeychainError (SecretServiceAbsent where
// no Secret Service answers); stored data that is not the stored form is
// DecodingError.
class KeychainStore : public CredentialStore {
 public:
  // A provider answers in milliseconds; one that has not answered in this
  // long has stopped.
  static constexpr std::chrono::milliseconds kCallLimit{5000};

  explicit KeychainStore(QUrl server, std::chrono::milliseconds callLimit = kCallLimit,
                         bool prompts = promptsCanBeAnswered());

  // Whether the session has a Secret Service to keep credentials in.
  static bool answers(std::chrono::milliseconds callLimit = kCallLimit);
  // Whether a prompt of the keyring can reach somebody: only on a display.
  // A headless agent run from a desktop's terminal has one; a user service
  // on a computer without a display has none.
  static bool promptsCanBeAnswered();

  const QUrl& server() const { return server_; }

  std::optional<DeviceCredentials> load() override;
  QCoro::Task<std::optional<DeviceCredentials>> loadConcurrently(std::stop_token stop) override;
  void save(const DeviceCredentials& credentials) override;
  void clear() override;
  // Opens the user's default collection, without asking to unlock it: the
  // save does that, where somebody can answer; where nobody can, unlocks or
  // creates it if the provider does so without a prompt.
  void checkWritable() override;
  QCoro::Task<void> checkWritableConcurrently(std::stop_token stop) override;
  QString description() const override;

 private:
  QUrl server_;
  QByteArray account_;
  std::chrono::milliseconds callLimit_;
  bool prompts_;
};

}  // namespace sendora
