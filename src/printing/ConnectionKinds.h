#pragma once

#include <QString>
#include <QStringView>

namespace sendora::printerparsing {

// "usb", "bluetooth", "network" or "other" for a device address: one of four
// texts built once, which every printer then shares.
const QString& connection(QStringView uri);

}  // namespace sendora::printerparsing
