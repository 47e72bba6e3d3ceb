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
//
// Where nobody can answer a prompt (`prompts` false: no display), none is
// ever shown: the collection is unlocked or created only where the provider
// does so without asking, and a prompt it offers instead is dismissed unseen.
class SecretServiceSession {
 public:
  // Fails promptly with SecretServiceAbsent when there is no session bus or
  // nothing on it provides the Secret Service.
  static SecretServiceSession open(SecretServiceCalls& calls, bool prompts);
  // Whether a provider of the Secret Service runs on the session bus or the
  // bus starts one on demand; asks for nothing else.
  static bool answers(SecretServiceCalls& calls);

  // The items of `schema` with exactly `attributes` in the default
  // collection, unlocked, with their secrets when `withSecrets`.
  std::vector<GObjectPtr<SecretItem>> search(const SecretSchema& schema, GHashTable* attributes,
                                             bool withSecrets) const;
  // Throws SecretServiceLocked where saving would need a prompt that nobody
  // can answer: the default collection is locked, or absent, and the
  // provider would unlock or create it only through one. Unlocks or creates
  // it where the provider does so without one, as the save would.
  void requireSavable() const;
  // Adds an item to the default collection (created when the user has none).
  void add(const SecretSchema& schema, GHashTable* attributes, const QByteArray& label, const QByteArray& data) const;

  static QByteArray secret(SecretItem* item);
  void replaceSecret(SecretItem* item, const QByteArray& data) const;
  void remove(SecretItem* item) const;

 private:
  SecretServiceSession(SecretServiceCalls& calls, bool prompts, GObjectPtr<SecretService> service,
                       GObjectPtr<SecretCollection> collection);

  // Turns a GError into its status and drops the message.
  void check(GError* error) const;
  // Calls the service's `method`, whose answer ends with the prompt that
  // would complete it; true when it needed none (it is done). A prompt is
  // dismissed without being shown.
  bool doneWithoutPrompt(const char* method, GVariant* parameters, const GVariantType* answer) const;
  bool unlockWithoutPrompt() const;
  bool createWithoutPrompt() const;

  SecretServiceCalls* calls_;
  bool prompts_;
  // Set once the collection is unlocked here: the proxy's own property may
  // not have heard of it yet.
  mutable bool unlocked_ = false;

  GObjectPtr<SecretService> service_;
  // Absent until something creates the user's default collection.
  GObjectPtr<SecretCollection> collection_;
};

}  // namespace sendora
