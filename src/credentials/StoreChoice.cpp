/*
 * Turns the user's setting into a kind of store and builds the stores for that kind, from the bare
 * file up to a choice between the Secret Service and the file.
 */
#include "credentials/StoreChoice.h"

#include "credentials/AutomaticStore.h"
#include "credentials/KeychainStore.h"
#include "credentials/MigratingStore.h"

namespace sendora::storechoice {
namespace {

constexpr auto kSecretServiceValue = "secret-service";
constexpr auto kFileValue = "file";

}  // namespace

std::optional<Kind> parse(const std::optional<QByteArray>& value) {
  if (!value) return Kind::automatic;
  if (*value == kSecretServiceValue) return Kind::secretService;
  if (*value == kFileValue) return Kind::file;
  return std::nullopt;
}

std::unique_ptr<CredentialStore> make(const QUrl& server, Kind kind, const QString& file) {
  if (kind == Kind::file) return std::make_unique<FileStore>(server, file);
  auto secretService = std::make_unique<MigratingStore>(std::make_unique<KeychainStore>(server),
                                                        std::make_unique<FileStore>(server, file));
  if (kind == Kind::secretService) return secretService;
  // The fallback is a second FileStore on the same path as the one inside the migrating store,
  // since each wrapper owns its stores.
  return std::make_unique<AutomaticStore>(std::move(secretService), std::make_unique<FileStore>(server, file));
}

}  // namespace sendora::storechoice
