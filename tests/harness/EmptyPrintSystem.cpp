#include "harness/EmptyPrintSystem.h"

#include <signal.h>
#include <sys/prctl.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include "harness/CupsProbe.h"

namespace sendora::harness {
namespace {

constexpr auto kConfigurationScript = SENDORA_TEST_CUPS_SCRIPT;
// The script's own function, which writes every path of cupsd's into the folder.
constexpr auto kWriteConfiguration = "source \"$0\" && test_cups_write_configuration \"$1\"";
// The same, then the history forgotten as each job ends.
constexpr auto kWriteForgetfulConfiguration =
    "source \"$0\" && test_cups_write_configuration \"$1\" && "
    "sed -i 's/^PreserveJobHistory Yes$/PreserveJobHistory No/' \"$1/etc/cupsd.conf\"";
constexpr std::array<const char*, 3> kVariables{"CUPS_SERVER", "CUPS_SERVERROOT", "CUPS_STATEDIR"};
constexpr std::array<const char*, 5> kFolders{"etc", "state", "cache", "log", "spool/temp"};
constexpr auto kRunning = "is running";
constexpr int kPatienceMs = 30'000;
constexpr int kPollMs = 50;
constexpr int kStopMs = 10'000;

}  // namespace

EmptyPrintSystem::EmptyPrintSystem(History history) {
  for (std::size_t index = 0; index < kVariables.size(); ++index) {
    if (qEnvironmentVariableIsSet(kVariables[index])) before_[index] = qgetenv(kVariables[index]);
  }
  ready_ = folder_.isValid() && start(history);
}

EmptyPrintSystem::~EmptyPrintSystem() {
  if (cupsd_.state() != QProcess::NotRunning) {
    cupsd_.terminate();
    if (!cupsd_.waitForFinished(kStopMs)) {
      cupsd_.kill();
      cupsd_.waitForFinished(kStopMs);
    }
  }
  name(false);
}

bool EmptyPrintSystem::start(History history) {
  const QDir root(folder_.path());
  for (const char* folder : kFolders) {
    if (!root.mkpath(folder)) return false;
  }
  // cupsd run as root runs its backends as another account, which must pass.
  QFile::setPermissions(root.path(),
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
  QProcess configuration;
  const char* write = history == History::kept ? kWriteConfiguration : kWriteForgetfulConfiguration;
  configuration.start("bash", {"-c", write, kConfigurationScript, root.path()});
  if (!configuration.waitForFinished(kPatienceMs) || configuration.exitCode() != 0) return false;
  // cupsd's own libcups (asking a driverless printer what it takes) reads
  // the client files of the folder, and none of the user's.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("HOME", root.path());
  cupsd_.setProcessEnvironment(environment);
  cupsd_.setStandardOutputFile(root.filePath("log/cupsd.out"));
  cupsd_.setStandardErrorFile(root.filePath("log/cupsd.out"));
  // A test that crashes takes its cupsd with it.
  cupsd_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
  cupsd_.start("cupsd", {"-f", "-c", root.filePath("etc/cupsd.conf"), "-s", root.filePath("etc/cups-files.conf")});
  if (!cupsd_.waitForStarted(kPatienceMs)) return false;
  name(true);
  const QDeadlineTimer deadline(kPatienceMs);
  while (!CupsProbe::run("lpstat", {"-r"}).value_or(QString()).contains(kRunning)) {
    if (deadline.hasExpired() || cupsd_.state() == QProcess::NotRunning) return false;
    QThread::msleep(kPollMs);
  }
  return true;
}

void EmptyPrintSystem::name(bool ours) {
  const QDir root(folder_.path());
  const std::array<QString, 3> values{root.filePath("cups.sock"), root.filePath("etc"), root.filePath("state")};
  for (std::size_t index = 0; index < kVariables.size(); ++index) {
    if (ours) {
      qputenv(kVariables[index], values[index].toUtf8());
    } else if (before_[index]) {
      qputenv(kVariables[index], *before_[index]);
    } else {
      qunsetenv(kVariables[index]);
    }
  }
}

}  // namespace sendora::harness
