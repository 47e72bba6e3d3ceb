#include "harness/SystemUnit.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>

namespace sendora::harness {
namespace {

constexpr auto kPlainPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
constexpr int kPatienceMs = 30'000;
// The folder kinds systemd makes, the specifier that names their base and
// the variable that tells the service where its folder is.
struct FolderKind {
  const char* kind;
  const char* specifier;
  const char* base;
  const char* variable;
};
constexpr FolderKind kFolderKinds[] = {{"State", "%S", "state", "STATE_DIRECTORY"},
                                       {"Cache", "%C", "cache", "CACHE_DIRECTORY"},
                                       {"Runtime", "%t", "run", "RUNTIME_DIRECTORY"}};
// The sanitizers' settings reach the built agent as they reach every test,
// and so do the tests' print system and system bus: a real service finds
// the computer's where they usually are, and the tests never use those.
constexpr const char* kPassedThrough[] = {"ASAN_OPTIONS",    "UBSAN_OPTIONS", "LSAN_OPTIONS",           "CUPS_SERVER",
                                          "CUPS_SERVERROOT", "CUPS_STATEDIR", "DBUS_SYSTEM_BUS_ADDRESS"};

// Skips the key and its "=": for "User=agent" and "User", mid(5) leaves "agent".
QString valueOf(const QString& line, const QString& key) { return line.mid(key.size() + 1).trimmed(); }

// With the root "/tmp/r", "%S/spool" becomes "/tmp/r/state/spool".
QString withSpecifiers(QString text, const QString& root) {
  for (const FolderKind& kind : kFolderKinds) text.replace(kind.specifier, QDir(root).filePath(kind.base));
  return text;
}

}  // namespace

std::optional<SystemUnit> SystemUnit::read(const QString& file) {
  QFile unit(file);
  if (!unit.open(QIODevice::ReadOnly)) return std::nullopt;
  SystemUnit parsed;
  for (const QString& line : QString::fromUtf8(unit.readAll()).split('\n')) {
    // A line without "=", such as "[Service]", comes back whole and matches none of the keys
    // below.
    const QString key = line.section('=', 0, 0);
    if (key == "User") parsed.account_ = valueOf(line, key);
    // The first word is the executable and is dropped: "/usr/bin/x --port 80" leaves "--port" and
    // "80".
    if (key == "ExecStart") parsed.arguments_ = valueOf(line, key).split(' ', Qt::SkipEmptyParts).mid(1);
    if (key == "Environment") parsed.environment_ << valueOf(line, key);
    if (key == "UMask") parsed.umask_ = valueOf(line, key);
    for (const FolderKind& kind : kFolderKinds) {
      const QString name = QString(kind.kind) + "Directory";
      if (key == name) parsed.folders_[kind.kind].first = valueOf(line, key);
      if (key == name + "Mode") parsed.folders_[kind.kind].second = valueOf(line, key);
    }
  }
  if (parsed.account_.isEmpty() || parsed.arguments_.isEmpty()) return std::nullopt;
  return parsed;
}

bool SystemUnit::createAccount() {
  QProcess sysusers;
  sysusers.start("systemd-sysusers", {SENDORA_SYSUSERS_ENTRY});
  return sysusers.waitForFinished(kPatienceMs) && sysusers.exitStatus() == QProcess::NormalExit &&
         sysusers.exitCode() == 0;
}

bool SystemUnit::makeFolders(const QString& root) const {
  // Null when the account is unknown, so createAccount() comes first on a machine that lacks it.
  const passwd* user = getpwnam(account_.toLocal8Bit().constData());
  if (!user) return false;
  for (const FolderKind& kind : kFolderKinds) {
    const auto folder = folders_.value(kind.kind);
    if (folder.first.isEmpty()) continue;
    const QByteArray path = QFile::encodeName(QDir(QDir(root).filePath(kind.base)).filePath(folder.first));
    bool modeRead = false;
    // Modes are octal: "0750" reads as 488. An absent mode is an empty string, which does not
    // convert, so modeRead stays false and the chmod below is skipped.
    const mode_t mode = static_cast<mode_t>(folder.second.toUInt(&modeRead, 8));
    // The folder must exist before it can change owner. mkpath accepts one that is already there,
    // and only the last folder of the path is given to the account.
    if (!QDir().mkpath(QFile::decodeName(path)) || ::chown(path.constData(), user->pw_uid, user->pw_gid) != 0 ||
        (modeRead && ::chmod(path.constData(), mode) != 0)) {
      return false;
    }
  }
  return true;
}

QProcessEnvironment SystemUnit::environment(const QString& root, const QProcessEnvironment& passed) const {
  QProcessEnvironment environment;
  environment.insert("PATH", kPlainPath);
  for (const char* name : kPassedThrough) {
    if (qEnvironmentVariableIsSet(name)) environment.insert(name, qEnvironmentVariable(name));
  }
  for (const QString& assignment : environment_) {
    // Only the first "=" divides name from value, so "A=b=c" sets A to "b=c".
    environment.insert(assignment.section('=', 0, 0), withSpecifiers(assignment.section('=', 1), root));
  }
  for (const FolderKind& kind : kFolderKinds) {
    const QString name = folders_.value(kind.kind).first;
    if (!name.isEmpty()) environment.insert(kind.variable, QDir(QDir(root).filePath(kind.base)).filePath(name));
  }
  // Inserted last, so a passed variable replaces one of the same name set above.
  environment.insert(passed);
  return environment;
}

// setpriv rather than runuser: it starts the command in its own place, so a
// signal for the agent reaches the agent, as under systemd.
QStringList SystemUnit::as(const QString& user, const QString& group) {
  return {"setpriv", "--reuid=" + user, "--regid=" + group, "--clear-groups", "--"};
}

QStringList SystemUnit::asAccount() const {
  const QStringList account{"setpriv", "--reuid=" + account_, "--regid=" + account_, "--init-groups", "--"};
  if (umask_.isEmpty()) return account;
  // The shell sets the mask and then replaces itself with the command, which keeps the process id.
  // The caller's program lands in $0 and its arguments in $@, so they pass through without being
  // split again.
  return account + QStringList{"sh", "-c", QString("umask %1 && exec \"$0\" \"$@\"").arg(umask_)};
}

}  // namespace sendora::harness
