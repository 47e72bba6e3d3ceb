#include "support/ComputerName.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QSysInfo>

namespace sendora {
namespace {

constexpr auto kPrettyHostNameKey = "PRETTY_HOSTNAME=";

// A value of the shell-style machine-info file: surrounding quotes go, and a
// backslash keeps the character after it.
QString unquoted(QString value) {
  if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front()) {
    value = value.mid(1, value.size() - 2);
  }
  static const QRegularExpression escaped(QStringLiteral(R"(\\(.))"));
  return value.replace(escaped, QStringLiteral("\\1"));
}

// The name the user gave this computer, when there is one.
QString prettyHostName(const QString& machineInfo) {
  QFile file(machineInfo);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
  for (const QString& line : lines) {
    if (line.startsWith(QLatin1StringView(kPrettyHostNameKey))) {
      return unquoted(line.mid(qsizetype(qstrlen(kPrettyHostNameKey))));
    }
  }
  return {};
}

}  // namespace

QString computerName(const QString& machineInfo) {
  QString name = prettyHostName(machineInfo);
  if (name.isEmpty()) name = QSysInfo::machineHostName();
  return name.isEmpty() ? QString(kFallbackComputerName) : name;
}

}  // namespace sendora
