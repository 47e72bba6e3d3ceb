// The credentials file's content, as the file store reads and rewrites it:
// an origin, NUL, the content.
#include <QJsonDocument>
#include <QJsonObject>
#include <optional>

#include "FuzzInput.h"
#include "credentials/FileStore.h"
#include "support/DecodingError.h"

namespace {

using sendora::DeviceCredentials;
using sendora::FileStore;
// Nothing when the content does not decode, else what it holds for the origin.
using Outcome = std::optional<std::optional<DeviceCredentials>>;

// What loading `account` from `content` gives; none when it does not decode.
Outcome outcome(const QByteArray& content, const QString& account) {
  try {
    return FileStore::decode(content, account);
  } catch (const sendora::DecodingError&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sendora;
  const QList<QByteArray> parts = fuzz::pieces(fuzz::bytes(data, size), 2);
  const QString account = QString::fromUtf8(parts[0]);
  const QByteArray& content = parts[1];
  const DeviceCredentials saved{"device", "token", "name"};

  const QByteArray rewritten = FileStore::withEntry(content, account, saved);
  fuzz::require(outcome(rewritten, account) == Outcome(saved), "a saved entry reads back");
  // The entries of other origins stay as they were, readable or not.
  for (const QString& other : QJsonDocument::fromJson(content).object().keys()) {
    if (other != account) {
      fuzz::require(outcome(rewritten, other) == outcome(content, other), "other origins' entries stay");
    }
  }
  const QByteArray cleared = FileStore::withEntry(rewritten, account, std::nullopt);
  fuzz::require(cleared.isEmpty() || outcome(cleared, account) == Outcome(std::optional<DeviceCredentials>()),
                "a cleared entry is gone");
  return 0;
}
