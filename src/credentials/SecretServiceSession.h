#pragma once

#include <libsecret/secret.h>

#include <QByteArray>
#include <memory>
#include <vector>

#include "credentials/SecretServiceCalls.h"

namespace sendora {

template <typename T>
struct GObjectUnref {
  void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

// The user's default collection in the desktop's Secret Service. Only that
// collection is read or written: it is unlocked at login and never leaves
// this computer. Every call blocks the calling thread for its D-Bus round
// trips, each within the limit of `calls` (a call past it fails as "not
// available"), and for as long as the desktop asks the user to unlock the
// collection when it is locked. Failures are KeychainError; GLib's messages
// are never passed on, as they may quote what was sent.
class SecretServiceSession {
 public:
  // Fails promptly with SecretServiceAbsent when there is no session bus or
  // nothing on it provides the Secret Service.
  static SecretServiceSession open(SecretServiceCalls& calls);
  // Whether a provider of the Secret Service runs on the session bus or the
  // bus starts one on demand; asks for nothing else.
  static bool answers(SecretServiceCalls& calls);

  // The items of `schema` with exactly `attributes` in the default
  // collection, unlocked, with their secrets when `withSecrets`.
  std::vector<GObjectPtr<SecretItem>> search(const SecretSchema& schema, GHashTable* attributes,
                                             bool withSecrets) const;
  // Adds an item to the default collection (created when the user has none).
  void add(const SecretSchema& schema, GHashTable* attributes, const QByteArray& label, const QByteArray& data) const;

  static QByteArray secret(SecretItem* item);
  void replaceSecret(SecretItem* item, const QByteArray& data) const;
  void remove(SecretItem* item) const;

 private:
  SecretServiceSession(SecretServiceCalls& calls, GObjectPtr<SecretService> service,
                       GObjectPtr<SecretCollection> collection);

  // Turns a GError into its status and drops the message.
  void check(GError* error) const;

  SecretServiceCalls* calls_;

  GObjectPtr<SecretService> service_;
  // Absent until something creates the user's default collection.
  GObjectPtr<SecretCollection> collection_;
};

}  // namespace sendora
