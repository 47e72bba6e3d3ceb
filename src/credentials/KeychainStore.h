#pragma once

#include <QByteArray>
#include <QUrl>

#include "credentials/CredentialStore.h"

namespace sendora {

// Keeps the credentials of one server origin as one item in the user's
// default Secret Service collection, found by the service name and the
// origin's text. Items of other origins are never touched.
//
// The calls are synchronous and block the main thread for their D-Bus round
// trips (and while the desktop asks to unlock a locked collection). Failures
// are KeychainError; stored data that is not the stored form is
// DecodingError.
class KeychainStore : public CredentialStore {
 public:
  explicit KeychainStore(QUrl server);

  const QUrl& server() const { return server_; }

  std::optional<DeviceCredentials> load() override;
  void save(const DeviceCredentials& credentials) override;
  void clear() override;

 private:
  QUrl server_;
  QByteArray account_;
};

}  // namespace sendora
