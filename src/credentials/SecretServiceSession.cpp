#include "credentials/SecretServiceSession.h"

#include <filesystem>

#include "credentials/KeychainError.h"
#include "credentials/SecretServiceAbsent.h"

namespace sendora {
namespace {

constexpr auto kSecretsBusName = "org.freedesktop.secrets";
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

SecretServiceSession::SecretServiceSession(SecretServiceCalls& calls, GObjectPtr<SecretService> service,
                                           GObjectPtr<SecretCollection> collection)
    : calls_(&calls), service_(std::move(service)), collection_(std::move(collection)) {}

SecretServiceSession SecretServiceSession::open(SecretServiceCalls& calls) {
  requireProvider(calls);
  GError* error = nullptr;
  GObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, calls.limited(), &error));
  sendora::check(error, calls);
  GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, calls.limited(), &error));
  sendora::check(error, calls);
  return SecretServiceSession(calls, std::move(service), std::move(collection));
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
  const auto flags =
      SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | (withSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
  GError* error = nullptr;
  // A locked collection is unlocked by the user, who takes the time they need.
  GCancellable* cancellable = secret_collection_get_locked(collection_.get()) ? calls_->unlimited() : calls_->limited();
  GList* found = secret_collection_search_sync(collection_.get(), &schema, attributes, flags, cancellable, &error);
  check(error);
  std::vector<GObjectPtr<SecretItem>> items;
  for (GList* node = found; node != nullptr; node = node->next)
    items.emplace_back(static_cast<SecretItem*>(node->data));
  g_list_free(found);
  return items;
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
