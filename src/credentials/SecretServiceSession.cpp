#include "credentials/SecretServiceSession.h"

#include <filesystem>

#include "credentials/KeychainError.h"

namespace sendora {
namespace {

constexpr auto kSecretsBusName = "org.freedesktop.secrets";
constexpr auto kSecretContentType = "text/plain";
// Long enough for the bus to start a provider on demand, short enough that a
// desktop without one fails at once rather than stalling the agent.
constexpr int kProviderStartTimeoutMs = 5000;

std::int32_t statusOf(const GError* error) {
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT)) return KeychainError::kItemNotFound;
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_AUTH_FAILED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    return KeychainError::kAuthorizationFailed;
  }
  return KeychainError::kNotAvailable;
}

// Turns a GError into its status and drops the message.
void check(GError* error) {
  if (error == nullptr) return;
  const std::int32_t status = statusOf(error);
  g_error_free(error);
  throw KeychainError(status);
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
// libsecret's own, much longer D-Bus timeouts.
void requireProvider() {
  if (!sessionBusAddressKnown()) throw KeychainError(KeychainError::kNotAvailable);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  check(error);
  // The shared connection would otherwise end the whole agent when the bus
  // goes away; the next keychain call reports that as a failure instead.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "StartServiceByName",
                                                g_variant_new("(su)", kSecretsBusName, 0U), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, kProviderStartTimeoutMs, nullptr, &error);
  g_object_unref(bus);
  if (reply != nullptr) g_variant_unref(reply);
  check(error);
}

SecretValue* secretValue(const QByteArray& data) {
  return secret_value_new(data.constData(), data.size(), kSecretContentType);
}

}  // namespace

SecretServiceSession::SecretServiceSession(GObjectPtr<SecretService> service, GObjectPtr<SecretCollection> collection)
    : service_(std::move(service)), collection_(std::move(collection)) {}

SecretServiceSession SecretServiceSession::open() {
  requireProvider();
  GError* error = nullptr;
  GObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
  check(error);
  GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT,
                                                                           SECRET_COLLECTION_NONE, nullptr, &error));
  check(error);
  return SecretServiceSession(std::move(service), std::move(collection));
}

std::vector<GObjectPtr<SecretItem>> SecretServiceSession::search(const SecretSchema& schema, GHashTable* attributes,
                                                                 bool withSecrets) const {
  if (!collection_) return {};
  const auto flags =
      SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | (withSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
  GError* error = nullptr;
  GList* found = secret_collection_search_sync(collection_.get(), &schema, attributes, flags, nullptr, &error);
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
                            nullptr, &error);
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

void SecretServiceSession::replaceSecret(SecretItem* item, const QByteArray& data) {
  SecretValue* value = secretValue(data);
  GError* error = nullptr;
  secret_item_set_secret_sync(item, value, nullptr, &error);
  secret_value_unref(value);
  check(error);
}

void SecretServiceSession::remove(SecretItem* item) {
  GError* error = nullptr;
  secret_item_delete_sync(item, nullptr, &error);
  check(error);
}

}  // namespace sendora
