#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

#include "credentials/CredentialStore.h"
#include "credentials/FileStore.h"

// Which store keeps the credentials: the Secret Service where one answers,
// else the file; or the one the user forces.
namespace sendora::storechoice {

inline constexpr auto kVariable = "SENDORA_CREDENTIAL_STORE";
inline constexpr auto kInvalid = "Invalid %1: use secret-service or file";

enum class Kind { automatic, secretService, file };

// The kind the variable's value names: automatic when it is not set (none),
// none when it names no store.
std::optional<Kind> parse(const std::optional<QByteArray>& value);

// The store for `server`. The Secret Service, forced or found, takes over
// what `file` holds for the origin (MigratingStore); the automatic choice is
// made at the first read (AutomaticStore).
std::unique_ptr<CredentialStore> make(const QUrl& server, Kind kind, const QString& file = FileStore::defaultFile());

}  // namespace sendora::storechoice
