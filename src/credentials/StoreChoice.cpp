#include "credentials/StoreChoice.h"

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
  const bool secretService = kind == Kind::secretService || (kind == Kind::automatic && KeychainStore::answers());
  auto fileStore = std::make_unique<FileStore>(server, file);
  if (!secretService) return fileStore;
  return std::make_unique<MigratingStore>(std::make_unique<KeychainStore>(server), std::move(fileStore));
}

}  // namespace sendora::storechoice
