#include "credentials/SecretServiceSession.h"

#include <filesystem>

#include "credentials/KeychainError.h"
#include "credentials/SecretServiceAbsent.h"
#include "credentials/SecretServiceLocked.h"

namespace sendora {
namespace {

constexpr auto kSecretsBusName = "org.freedesktop.secrets";
constexpr auto kPromptInterface = "org.freedesktop.Secret.Prompt";
constexpr auto kCollectionLabelProperty = "org.freedesktop.Secret.Collection.Label";
// The label libsecret gives the default collection it creates for a save.
constexpr auto kDefaultCollectionLabel = "Default keyring";
// What the service answers in place of a prompt when it needs none.
constexpr auto kNoPrompt = "/";
constexpr auto kSecretContentType = "text/plain";
// Long enough for the bus to start a provider on demand, short enough that a
// desktop without one fails at once rather than stalling the agent.
constexpr int kProviderStartTimeoutMs = 5000;

std::int32_t statusOf(const GError* error, bool expired) {
  // A call cancelled for outliving its limit: the provider does not answer.
  if (expired) return KeychainError::kNotAvailable;
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT)) return KeychainError::kItemNotFound;
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_AUTH_FAILED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    return KeychainError::kAuthorizationFailed;
  }
  return KeychainError::kNotAvailable;
}

template <typename Failure = KeychainError>
void check(GError* error, const SecretServiceCalls& calls) {
  if (error == nullptr) return;
  const std::int32_t status = statusOf(error, calls.expired());
  g_error_free(error);
  throw Failure(status);
}

// Without a session bus address GLib falls back to X11 autolaunch through
// dbus-launch, which can hang or start a stray bus. Only the addresses GLib
// finds without spawning anything are accepted.
bool sessionBusAddressKnown() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  std::error_code error;
  return std::filesystem::is_socket(std::filesystem::path(g_get_user_runtime_dir()) / "bus", error);
}

// Asks the bus to start the Secret Service unless it runs already, so that a
// missing provider is found out within the timeout above instead of after
// libsecret's own, much longer D-Bus timeouts. Every failure here is
// SecretServiceAbsent.
void requireProvider(SecretServiceCalls& calls) {
  if (!sessionBusAddressKnown()) throw SecretServiceAbsent(KeychainError::kNotAvailable);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, calls.limited(), &error);
  check<SecretServiceAbsent>(error, calls);
  // The shared connection would otherwise end the whole agent when the bus
  // goes away; the next keychain call reports that as a failure instead.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "StartServiceByName",
      g_variant_new("(su)", kSecretsBusName, 0U), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      kProviderStartTimeoutMs, calls.limited(), &error);
  g_object_unref(bus);
  if (reply != nullptr) g_variant_unref(reply);
  check<SecretServiceAbsent>(error, calls);
}

SecretValue* secretValue(const QByteArray& data) {
  return secret_value_new(data.constData(), data.size(), kSecretContentType);
}

}  // namespace

SecretServiceSession::SecretServiceSession(SecretServiceCalls& calls, bool prompts, GObjectPtr<SecretService> service,
                                           GObjectPtr<SecretCollection> collection)
    : calls_(&calls), prompts_(prompts), service_(std::move(service)), collection_(std::move(collection)) {}

SecretServiceSession SecretServiceSession::open(SecretServiceCalls& calls, bool prompts) {
  requireProvider(calls);
  GError* error = nullptr;
  GObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, calls.limited(), &error));
  sendora::check(error, calls);
  GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, calls.limited(), &error));
  sendora::check(error, calls);
  return SecretServiceSession(calls, prompts, std::move(service), std::move(collection));
}

bool SecretServiceSession::answers(SecretServiceCalls& calls) {
  try {
    requireProvider(calls);
    return true;
  } catch (const SecretServiceAbsent&) {
    return false;
  }
}

void SecretServiceSession::check(GError* error) const { sendora::check(error, *calls_); }

std::vector<GObjectPtr<SecretItem>> SecretServiceSession::search(const SecretSchema& schema, GHashTable* attributes,
                                                                 bool withSecrets) const {
  if (!collection_) return {};
  bool locked = !unlocked_ && secret_collection_get_locked(collection_.get());
  if (locked && !prompts_) locked = !unlockWithoutPrompt();
  // A locked collection is unlocked by the user, who takes the time they
  // need; where nobody can, its items are found still locked.
  const bool unlock = locked && prompts_;
  const auto flags = SecretSearchFlags(SECRET_SEARCH_ALL | (unlock ? SECRET_SEARCH_UNLOCK : 0) |
                                       (withSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
  GError* error = nullptr;
  GCancellable* cancellable = unlock ? calls_->unlimited() : calls_->limited();
  GList* found = secret_collection_search_sync(collection_.get(), &schema, attributes, flags, cancellable, &error);
  check(error);
  std::vector<GObjectPtr<SecretItem>> items;
  for (GList* node = found; node != nullptr; node = node->next)
    items.emplace_back(static_cast<SecretItem*>(node->data));
  g_list_free(found);
  return items;
}

void SecretServiceSession::requireSavable() const {
  if (prompts_) return;
  if (collection_ ? (unlocked_ || !secret_collection_get_locked(collection_.get()) || unlockWithoutPrompt())
                  : createWithoutPrompt()) {
    return;
  }
  throw SecretServiceLocked(KeychainError::kAuthorizationFailed);
}

bool SecretServiceSession::unlockWithoutPrompt() const {
  const char* path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection_.get()));
  const char* paths[] = {path, nullptr};
  unlocked_ = doneWithoutPrompt("Unlock", g_variant_new("(^ao)", paths), G_VARIANT_TYPE("(aoo)"));
  return unlocked_;
}

bool SecretServiceSession::createWithoutPrompt() const {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", kCollectionLabelProperty, g_variant_new_string(kDefaultCollectionLabel));
  return doneWithoutPrompt("CreateCollection", g_variant_new("(a{sv}s)", &properties, SECRET_COLLECTION_DEFAULT),
                           G_VARIANT_TYPE("(oo)"));
}

bool SecretServiceSession::doneWithoutPrompt(const char* method, GVariant* parameters,
                                             const GVariantType* answer) const {
  GError* error = nullptr;
  GVariant* reply = g_dbus_proxy_call_sync(G_DBUS_PROXY(service_.get()), method, parameters, G_DBUS_CALL_FLAGS_NONE, -1,
                                           calls_->limited(), &error);
  check(error);
  const bool typed = g_variant_is_of_type(reply, answer);
  const char* prompt = kNoPrompt;
  if (typed) g_variant_get_child(reply, 1, "&o", &prompt);
  const bool done = typed && g_strcmp0(prompt, kNoPrompt) == 0;
  if (typed && !done) {
    // Never shown, the prompt is only let go; a provider that keeps it
    // anyway drops it with the connection.
    GVariant* dismissed = g_dbus_connection_call_sync(g_dbus_proxy_get_connection(G_DBUS_PROXY(service_.get())),
                                                      kSecretsBusName, prompt, kPromptInterface, "Dismiss", nullptr,
                                                      nullptr, G_DBUS_CALL_FLAGS_NONE, -1, calls_->limited(), nullptr);
    if (dismissed != nullptr) g_variant_unref(dismissed);
  }
  g_variant_unref(reply);
  return done;
}

void SecretServiceSession::add(const SecretSchema& schema, GHashTable* attributes, const QByteArray& label,
                               const QByteArray& data) const {
  SecretValue* value = secretValue(data);
  GError* error = nullptr;
  secret_service_store_sync(service_.get(), &schema, attributes, SECRET_COLLECTION_DEFAULT, label.constData(), value,
                            calls_->limited(), &error);
  secret_value_unref(value);
  check(error);
}

QByteArray SecretServiceSession::secret(SecretItem* item) {
  // Still locked after the search means the user declined to unlock.
  if (secret_item_get_locked(item)) throw KeychainError(KeychainError::kAuthorizationFailed);
  SecretValue* value = secret_item_get_secret(item);
  if (value == nullptr) throw KeychainError(KeychainError::kUndecodableData);
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  QByteArray data(bytes, static_cast<qsizetype>(length));
  secret_value_unref(value);
  return data;
}

void SecretServiceSession::replaceSecret(SecretItem* item, const QByteArray& data) const {
  SecretValue* value = secretValue(data);
  GError* error = nullptr;
  secret_item_set_secret_sync(item, value, calls_->limited(), &error);
  secret_value_unref(value);
  check(error);
}

void SecretServiceSession::remove(SecretItem* item) const {
  GError* error = nullptr;
  secret_item_delete_sync(item, calls_->limited(), &error);
  check(error);
}

}  // namespace sendora
