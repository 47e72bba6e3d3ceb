#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>
#include <stop_token>

#include "credentials/DeviceCredentials.h"
#include "support/Cancelled.h"

namespace sendora {

// Where the device credentials of one server origin are kept. The agent holds
// its store through this interface only, so another store can stand in.
// Every operation belongs to the main thread; all but loadConcurrently()
// are synchronous.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The stored credentials, or nothing when none are stored.
  virtual std::optional<DeviceCredentials> load() = 0;
  // What load() reads, read while the event loop goes on where the store
  // waits for another process; other stores read at once. A stop ends the
  // read with Cancelled. No other operation of the store may run meanwhile.
  virtual QCoro::Task<std::optional<DeviceCredentials>> loadConcurrently(std::stop_token stop) {
    if (stop.stop_requested()) throw Cancelled();
    co_return load();
  }
  // Replaces whatever was stored before.
  virtual void save(const DeviceCredentials& credentials) = 0;
  // Removing credentials that are not there succeeds.
  virtual void clear() = 0;

  // Throws, as KeychainError or CredentialFileError, when credentials saved
  // now could not be kept. Asked before a link begins: the service issues a
  // device for every approved link, and one whose token cannot be kept is a
  // device nobody can use.
  virtual void checkWritable() = 0;
  // What checkWritable() checks, checked while the event loop goes on where
  // the store waits for another process. A stop ends it with Cancelled.
  virtual QCoro::Task<void> checkWritableConcurrently(std::stop_token stop) {
    if (stop.stop_requested()) throw Cancelled();
    checkWritable();
    co_return;
  }
  // Where the credentials are kept, as the user is shown it.
  virtual QString description() const = 0;
};

}  // namespace sendora
