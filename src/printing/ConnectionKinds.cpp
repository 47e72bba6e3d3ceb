#include "printing/ConnectionKinds.h"

#include <QByteArray>
#include <QLatin1StringView>
#include <QUrl>
#include <algorithm>
#include <array>

#include "support/Text.h"

namespace sendora::printerparsing {
namespace {

constexpr auto kUsb = "usb";
constexpr auto kBluetooth = "bluetooth";
constexpr auto kNetwork = "network";
constexpr auto kOther = "other";

constexpr std::array<QLatin1StringView, 8> kNetworkSchemes{
    QLatin1StringView("dnssd"), QLatin1StringView("ipp"),    QLatin1StringView("ipps"), QLatin1StringView("http"),
    QLatin1StringView("https"), QLatin1StringView("socket"), QLatin1StringView("lpd"),  QLatin1StringView("smb")};

constexpr auto kSchemeEnd = QLatin1StringView("://");
// Where a DNS-SD address's service type ends: "._ipp._tcp.local" and the like.
constexpr auto kTcpLabel = QLatin1StringView("._tcp.");
constexpr auto kUdpLabel = QLatin1StringView("._udp.");
constexpr auto kLabelStart = QLatin1StringView("._");

struct ConnectionTexts {
  QString usb{kUsb};
  QString bluetooth{kBluetooth};
  QString network{kNetwork};
  QString other{kOther};
};

const ConnectionTexts& connectionTexts() {
  static const ConnectionTexts texts;
  return texts;
}

// The connection a lower-cased scheme makes, compared with `caseSensitivity`.
const QString& schemeConnection(QStringView scheme, Qt::CaseSensitivity caseSensitivity) {
  const ConnectionTexts& texts = connectionTexts();
  const auto contains = [&](QLatin1StringView part) { return scheme.contains(part, caseSensitivity); };
  const auto is = [&](QLatin1StringView name) { return scheme.compare(name, caseSensitivity) == 0; };
  if (contains(QLatin1StringView("usb"))) return texts.usb;
  if (is(QLatin1StringView("bluetooth")) || is(QLatin1StringView("bt"))) return texts.bluetooth;
  if (std::any_of(kNetworkSchemes.begin(), kNetworkSchemes.end(), is) || contains(QLatin1StringView("net"))) {
    return texts.network;
  }
  return texts.other;
}

}  // namespace

// An ASCII scheme is compared without regard to case, which for ASCII is the
// same as lower-casing it; any other is lower-cased in full first, as
// folding case would match more than lower-casing does.
const QString& connection(QStringView uri) {
  const qsizetype colon = uri.indexOf(u':');
  if (colon < 0) return connectionTexts().other;
  const QStringView scheme = uri.first(colon);
  if (text::isAscii(scheme)) return schemeConnection(scheme, Qt::CaseInsensitive);
  return schemeConnection(text::lowercased(scheme), Qt::CaseSensitive);
}

std::optional<QString> announcedName(QStringView uri) {
  const qsizetype schemeEnd = uri.indexOf(kSchemeEnd);
  if (schemeEnd < 0) return std::nullopt;
  const QStringView rest = uri.sliced(schemeEnd + kSchemeEnd.size());
  const QStringView host(rest.begin(),
                         std::find_if(rest.begin(), rest.end(), [](QChar c) { return c == u'/' || c == u'?'; }));
  // The instance name is written percent-encoded, and may hold dots of its own.
  const QString decoded = QUrl::fromPercentEncoding(host.toUtf8());
  qsizetype serviceEnd = decoded.lastIndexOf(kTcpLabel);
  if (serviceEnd < 0) serviceEnd = decoded.lastIndexOf(kUdpLabel);
  if (serviceEnd <= 0) return std::nullopt;
  const qsizetype instanceEnd = decoded.lastIndexOf(kLabelStart, serviceEnd - 1);
  if (instanceEnd <= 0) return std::nullopt;
  return text::lowercased(decoded.first(instanceEnd));
}

}  // namespace sendora::printerparsing
