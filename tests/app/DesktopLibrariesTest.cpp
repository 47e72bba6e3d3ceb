// Which shared libraries each way of running the agent loads: only a desktop
// start loads the desktop's.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>

namespace sendora {
namespace {

constexpr int kWaitMs = 20000;
// Qt Gui and Widgets and what they bring: the display, GL and fonts.
const QRegularExpression kDesktopLibrary("/lib(Qt6Gui|Qt6Widgets|X11|xcb|EGL|GL|fontconfig|freetype)[.-]");
const QRegularExpression kCoreLibrary("/libQt6Core[.-]");
const QRegularExpression kDesktopPlugin("/libsendora-desktop[.]so");

class DesktopLibrariesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    QFile::setPermissions(home.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.insert("XDG_RUNTIME_DIR", home.path());
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("XDG_DATA_HOME", home.filePath("data"));
    // Nothing listens there: the agent keeps trying, and keeps running.
    environment.insert("SENDORA_BASE_URL", "http://127.0.0.1:9");
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
  }

  void TearDown() override {
    if (agent.state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(agent.processId()), SIGTERM);
    agent.waitForFinished(kWaitMs);
  }

  // The libraries the running agent has mapped, once its control socket answers.
  QString mappedByAgent(const QStringList& arguments) {
    agent.setProcessEnvironment(environment);
    agent.start(SENDORA_AGENT_EXECUTABLE, arguments);
    EXPECT_TRUE(agent.waitForStarted(kWaitMs));
    const QDeadlineTimer deadline(kWaitMs);
    while (!deadline.hasExpired() && loaded({"status"}).isEmpty()) QThread::msleep(50);
    QFile maps(QString("/proc/%1/maps").arg(agent.processId()));
    return maps.open(QIODevice::ReadOnly) ? QString::fromUtf8(maps.readAll()) : QString();
  }

  // The libraries a command that ends at once loaded, as the dynamic loader
  // tells them; empty when the command failed.
  QString loaded(const QStringList& arguments) {
    QProcessEnvironment told = environment;
    told.insert("LD_DEBUG", "libs");
    QProcess command;
    command.setProcessEnvironment(told);
    command.start(SENDORA_AGENT_EXECUTABLE, arguments);
    if (!command.waitForFinished(kWaitMs) || command.exitCode() != 0) return {};
    return QString::fromUtf8(command.readAllStandardError());
  }

  QTemporaryDir home;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  QProcess agent;
};

TEST_F(DesktopLibrariesTest, HeadlessAgentAndItsCommandsLoadNoDesktopLibrary) {
  const QString headless = mappedByAgent({"--headless"});
  EXPECT_TRUE(headless.contains(kCoreLibrary)) << "the maps were not read";
  EXPECT_FALSE(headless.contains(kDesktopLibrary)) << kDesktopLibrary.match(headless).captured().toStdString();
  for (const QStringList& command : {QStringList{"status"}, QStringList{"printers"}, QStringList{"--version"}}) {
    const QString libraries = loaded(command);
    EXPECT_TRUE(libraries.contains(kCoreLibrary)) << command.join(' ').toStdString() << " failed";
    EXPECT_FALSE(libraries.contains(kDesktopLibrary)) << command.join(' ').toStdString();
  }
}

TEST_F(DesktopLibrariesTest, DesktopStartLoadsThePlugin) {
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  const QString desktop = mappedByAgent({});
  EXPECT_TRUE(desktop.contains(kDesktopPlugin));
  EXPECT_TRUE(desktop.contains(QRegularExpression("/libQt6Widgets[.]")));
}

}  // namespace
}  // namespace sendora
