#include "login/MainAppLoginItem.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <QStringList>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <utility>

#include "support/AgentIdentity.h"
#include "support/AtomicFile.h"
#include "support/PosixFile.h"

namespace sendora {
namespace {

const QString kAutostartFolder = QStringLiteral("autostart");
const QString kEntryFileName = QString(kAgentIdentifier) + QStringLiteral(".desktop");
constexpr auto kEntryName = "Sendora";
constexpr auto kReadFailed = "cannot read the autostart entry";

const QString kMainGroup = QStringLiteral("[Desktop Entry]");
const QString kExecKey = QStringLiteral("Exec");
const QString kHiddenKey = QStringLiteral("Hidden");
const QString kAutostartEnabledKey = QStringLiteral("X-GNOME-Autostart-enabled");
const QString kTrue = QStringLiteral("true");
const QString kFalse = QStringLiteral("false");

using Entry = QHash<QString, QString>;

// The string escapes of a desktop entry value: \s \n \t \r and \\.
QString unescapeValue(const QString& raw) {
  static const QHash<QChar, QChar> escapes{{'s', ' '}, {'n', '\n'}, {'t', '\t'}, {'r', '\r'}, {'\\', '\\'}};
  QString value;
  for (qsizetype i = 0; i < raw.size(); ++i) {
    // An unknown escape, or a backslash at the very end, is kept as written.
    if (raw[i] == '\\' && i + 1 < raw.size() && escapes.contains(raw[i + 1])) {
      value += escapes.value(raw[++i]);
    } else {
      value += raw[i];
    }
  }
  return value;
}

// Spaces stay as they are, although unescapeValue() also understands \s.
QString escapeValue(const QString& value) {
  QString raw;
  for (const QChar c : value) {
    if (c == '\\') {
      raw += QStringLiteral("\\\\");
    } else if (c == '\n') {
      raw += QStringLiteral("\\n");
    } else if (c == '\t') {
      raw += QStringLiteral("\\t");
    } else if (c == '\r') {
      raw += QStringLiteral("\\r");
    } else {
      raw += c;
    }
  }
  return raw;
}

// The keys of the main group, their values unescaped; other groups, comments
// and localised keys play no part here.
Entry readMainGroup(const QString& text) {
  Entry entry;
  bool inMainGroup = false;
  for (const QString& line : text.split('\n')) {
    const QString trimmed = line.trimmed();
    if (trimmed.startsWith('[')) {
      inMainGroup = trimmed == kMainGroup;
      continue;
    }
    const qsizetype equals = line.indexOf('=');
    // Lines without an equals sign are skipped. The first one separates key from value, so a value
    // may contain more of them.
    if (!inMainGroup || trimmed.startsWith('#') || equals < 0) continue;
    // A key that occurs twice keeps its last value.
    entry.insert(line.left(equals).trimmed(), unescapeValue(line.mid(equals + 1).trimmed()));
  }
  return entry;
}

// The program an Exec line starts: its first argument, unquoted, with "%%"
// read as "%".
QString programOf(const QString& exec) {
  QString program;
  qsizetype i = 0;
  if (exec.startsWith('"')) {
    for (i = 1; i < exec.size() && exec[i] != '"'; ++i) {
      // Within quotes a backslash makes the next character literal, so an escaped quote does not
      // end the program. For example, "/opt/my app/run" --quiet gives /opt/my app/run.
      if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
      program += exec[i];
    }
  } else {
    while (i < exec.size() && exec[i] != ' ' && exec[i] != '\t') program += exec[i++];
  }
  return program.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

// The executable as one quoted Exec argument: whatever its path contains, it
// stays one program with no arguments and no field codes.
QString execOf(const QString& executable) {
  // For example, /opt/50%/$x becomes "/opt/50%%/\$x"; escapeValue() then doubles the backslash for
  // the file.
  QString quoted = QStringLiteral("\"");
  for (const QChar c : executable) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted.replace(QStringLiteral("%"), QStringLiteral("%%"));
}

// None when the entry cannot be read: a FIFO or a link in its place is no
// entry of ours, and must not hold the agent up.
std::optional<Entry> readEntry(const QString& file) {
  try {
    const std::optional<QByteArray> content = posixfile::readRegularFile(kReadFailed, file);
    if (!content) return std::nullopt;
    return readMainGroup(QString::fromUtf8(*content));
  } catch (const std::filesystem::filesystem_error&) {
    return std::nullopt;
  }
}

bool isSwitchedOff(const Entry& entry) {
  // A missing key reads as an empty string and so does not switch the entry off. The comparison is
  // exact: only lower-case true and false count.
  return entry.value(kHiddenKey) == kTrue || entry.value(kAutostartEnabledKey) == kFalse;
}

bool startsAFile(const Entry& entry) {
  // findExecutable() takes an absolute path as well as a bare name, which it looks up in PATH; the
  // file must exist and be executable. A missing Exec key gives an empty program and fails here.
  const QString program = programOf(entry.value(kExecKey));
  return !program.isEmpty() && !QStandardPaths::findExecutable(program).isEmpty();
}

}  // namespace

MainAppLoginItem::MainAppLoginItem(QString autostartDirectory, QString executable)
    : directory_(std::move(autostartDirectory)),
      entryFile_(QDir(directory_).filePath(kEntryFileName)),
      executable_(std::move(executable)) {}

QString MainAppLoginItem::defaultAutostartDirectory() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).filePath(kAutostartFolder);
}

QString MainAppLoginItem::runningExecutable() { return QCoreApplication::applicationFilePath(); }

LoginItemStatus MainAppLoginItem::status() const {
  // Tested apart from reading, because readEntry() gives no reason for its failure: an absent
  // entry is notRegistered, an unreadable one notFound.
  if (!QFileInfo::exists(entryFile_)) return LoginItemStatus::notRegistered;
  const std::optional<Entry> entry = readEntry(entryFile_);
  if (!entry) return LoginItemStatus::notFound;
  // Tested before the program, so an entry that is switched off and also names a missing program
  // reports requiresApproval.
  if (isSwitchedOff(*entry)) return LoginItemStatus::requiresApproval;
  if (!startsAFile(*entry)) return LoginItemStatus::notFound;
  return LoginItemStatus::enabled;
}

void MainAppLoginItem::registerItem() {
  const QStringList lines{
      kMainGroup,
      QStringLiteral("Type=Application"),
      QStringLiteral("Name=") + kEntryName,
      kExecKey + '=' + escapeValue(execOf(executable_)),
      // A desktop skips the entry, rather than failing at every login, once
      // the program is gone (the package removed).
      QStringLiteral("TryExec=") + escapeValue(executable_),
      QStringLiteral("Icon=") + kAgentIdentifier,  // the installed icon has the same name
      kAutostartEnabledKey + '=' + kTrue,
  };
  AtomicFile(entryFile_).write((lines.join('\n') + '\n').toUtf8());
}

void MainAppLoginItem::unregisterItem() {
  const std::filesystem::path entry = posixfile::pathOf(entryFile_);
  // An entry that is already gone counts as removed. For a symbolic link, unlink() removes the
  // link and not its target.
  if (::unlink(entry.c_str()) != 0 && errno != ENOENT) {
    posixfile::raise("cannot remove the autostart entry", entry, errno);
  }
}

QUrl MainAppLoginItem::settingsPage() const { return QUrl::fromLocalFile(directory_); }

}  // namespace sendora
