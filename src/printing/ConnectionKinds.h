#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace sendora::printerparsing {

// "usb", "bluetooth", "network" or "other" for a device address: one of four
// texts built once, which every printer then shares.
const QString& connection(QStringView uri);

// The DNS-SD service name a device address reaches its printer by
// ("Office Laser" for "dnssd://Office%20Laser._ipp._tcp.local/?uuid=…" or
// "ipps://Office%20Laser._ipps._tcp.local/"), lower-cased, as DNS names
// compare without case; none for an address by host name or number.
std::optional<QString> announcedName(QStringView uri);

}  // namespace sendora::printerparsing
