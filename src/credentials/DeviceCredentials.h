#pragma once

#include <QByteArray>
#include <QString>

namespace sendora {

// What the service issued when this computer was linked. The token is the
// bearer secret of every authenticated request: it never goes into a log,
// a message or any file other than the secret store.
struct DeviceCredentials {
  QString deviceId;
  QString deviceToken;
  QString deviceName;

  bool operator==(const DeviceCredentials&) const = default;

  // The stored form: one compact JSON object with exactly the three members.
  QByteArray toStoredForm() const;
  // Needs all three members as strings; throws DecodingError naming the
  // member at fault.
  static DeviceCredentials fromStoredForm(const QByteArray& bytes);
};

}  // namespace sendora
