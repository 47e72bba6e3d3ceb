#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace sendora {
namespace {

constexpr int kWaitMs = 20000;

struct Result {
  int status = -1;
  QString output;
  QString errors;
};

// sendora-agent as a user starts it, with its own runtime folder so that it
// meets no other agent.
class AgentProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime.isValid());
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.insert("XDG_RUNTIME_DIR", runtime.path());
  }

  Result run(const QStringList& arguments) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(SENDORA_AGENT_EXECUTABLE, arguments);
    process.waitForFinished(kWaitMs);
    return Result{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                  QString::fromUtf8(process.readAllStandardOutput()),
                  QString::fromUtf8(process.readAllStandardError())};
  }

  QTemporaryDir runtime;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
};

TEST_F(AgentProcessTest, ControlCommandsWithoutAnAgentSaySoAndFail) {
  for (const QStringList& command : {QStringList{"status"}, QStringList{"status", "--json"}, QStringList{"link"},
                                     QStringList{"unlink"}, QStringList{"quit"}}) {
    const Result result = run(command);
    EXPECT_EQ(result.status, 1) << command.join(' ').toStdString();
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, "No Sendora agent is running.\n");
  }
}

TEST_F(AgentProcessTest, InvalidOriginStopsBeforeAnythingExists) {
  for (const char* origin : {"", "https://sendora.example/base", "http://sendora.example", "ftp://localhost"}) {
    environment.insert("SENDORA_BASE_URL", origin);
    for (const QStringList& mode : {QStringList{}, QStringList{"--headless"}}) {
      const Result result = run(mode);
      EXPECT_EQ(result.status, 2) << origin;
      EXPECT_EQ(result.errors, "Invalid SENDORA_BASE_URL: use an HTTPS origin or http://localhost:3873\n");
    }
  }
  EXPECT_TRUE(QDir(runtime.path()).isEmpty());
}

TEST_F(AgentProcessTest, WithoutADisplaySuggestsHeadless) {
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(variable);
  const Result result = run({});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.errors.contains("sendora-agent --headless")) << result.errors.toStdString();
  EXPECT_TRUE(QDir(runtime.path()).isEmpty());
}

TEST_F(AgentProcessTest, HelpAndVersion) {
  const Result help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.output.startsWith("Usage: sendora-agent")) << help.output.toStdString();
  const Result version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, QString("sendora-agent %1 (build %2)\n").arg(EXPECTED_VERSION_TEXT, EXPECTED_BUILD_TEXT));
  const Result wrong = run({"--bogus"});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_TRUE(wrong.errors.startsWith("Usage: sendora-agent"));
}

}  // namespace
}  // namespace sendora
