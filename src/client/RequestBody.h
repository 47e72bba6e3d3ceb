#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

#include "support/LocalPrinter.h"
#include "support/JobState.h"

// The JSON bodies the agent sends (the link poll's is LinkStart::pollBody).
namespace sendora::requestbody {

// The device name is shortened to the service's limit.
QByteArray linkStart(const QString& deviceName, const QString& appVersion);
// Sends the printers as given; the caller makes the cut.
QByteArray printersUpload(const QList<LocalPrinter>& printers);
// Leaves the message out when there is none; a message is shortened.
QByteArray jobStatus(JobState state, const std::optional<QString>& message);

}  // namespace sendora::requestbody
