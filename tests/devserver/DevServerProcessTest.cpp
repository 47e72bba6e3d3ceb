#include <gtest/gtest.h>
#include <httplib.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "devserver/CommandLine.h"
#include "harness/AgentWorld.h"

namespace devserver::testing {
namespace {

constexpr int kWaitMs = 10000;

// The service as its own process, in a world of the harness.
class DevServerProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(world_.startService());
    origin_ = QString::fromStdString(world_.origin());
  }

  // Runs a subcommand against the server named by the environment.
  QString run(const QStringList& arguments) {
    QProcess command;
    QProcessEnvironment environment = world_.environment();
    environment.insert("SENDORA_DEVSERVER_URL", origin_);
    command.setProcessEnvironment(environment);
    command.start(SENDORA_DEVSERVER_EXECUTABLE, arguments);
    EXPECT_TRUE(command.waitForFinished(kWaitMs));
    EXPECT_EQ(command.exitCode(), 0) << command.readAllStandardError().toStdString();
    return QString::fromUtf8(command.readAllStandardOutput());
  }

  sendora::harness::AgentWorld world_;
  QString origin_;
};

TEST_F(DevServerProcess, PrintsOriginFirstAndServesSubcommandsUntilTerminated) {
  EXPECT_TRUE(QRegularExpression("^http://127\\.0\\.0\\.1:[0-9]+$").match(origin_).hasMatch()) << origin_.toStdString();
  EXPECT_EQ(run({"approve"}).trimmed(), "No link is waiting for approval.");

  httplib::Client client(origin_.toStdString());
  const httplib::Result start =
      client.Post("/agent/link/start", {{"X-Sendora-App-Version", "1.0.0"}},
                  R"({"deviceName":"Desk","platform":"mac","appVersion":"1.0.0"})", "application/json");
  ASSERT_TRUE(start);
  EXPECT_TRUE(run({"approve"}).contains("for Desk"));
  const QJsonObject link = QJsonDocument::fromJson(QByteArray::fromStdString(start->body)).object();
  const httplib::Result poll =
      client.Post("/agent/link/poll", {{"X-Sendora-App-Version", "1.0.0"}},
                  QJsonDocument(QJsonObject{{"linkId", link.value("linkId")}, {"pollToken", link.value("pollToken")}})
                      .toJson()
                      .toStdString(),
                  "application/json");
  EXPECT_TRUE(poll->body.find("\"approved\":true") != std::string::npos);

  QTemporaryDir directory;
  QFile pdf(directory.filePath("letter.pdf"));
  ASSERT_TRUE(pdf.open(QIODevice::WriteOnly));
  pdf.write("%PDF-1.4\n%%EOF\n");
  pdf.close();
  EXPECT_TRUE(QRegularExpression("^Queued job [0-9]+$")
                  .match(run({"submit", pdf.fileName(), "--printer", "Office", "--copies", "3"}).trimmed())
                  .hasMatch());

  const QJsonObject state = QJsonDocument::fromJson(run({"state"}).toUtf8()).object();
  const QJsonObject job = state.value("jobs").toArray().at(0).toObject();
  EXPECT_EQ(job.value("title"), QJsonValue("letter.pdf"));
  EXPECT_EQ(job.value("copies"), QJsonValue(3));
  EXPECT_EQ(job.value("printerName"), QJsonValue("Office"));

  EXPECT_EQ(world_.stopService(), 0);
}

TEST(DevServerCommandLine, ReadsServeOptionsAndSubcommands) {
  const CommandLine serve = CommandLine::parse(
      {"--bind", "::1", "--port", "0", "--link-lifetime", "0.5", "--max-hold", "2", "--latest-version", "2.0.0",
       "--minimum-version", "1.0.0", "--download-url", "https://example.com/d"},
      "");
  EXPECT_EQ(serve.action, CommandLine::Action::serve);
  EXPECT_EQ(serve.options.bind, "::1");
  EXPECT_EQ(serve.options.port, 0);
  EXPECT_EQ(serve.options.linkLifetime, std::chrono::milliseconds(500));
  EXPECT_EQ(serve.options.maxHold, std::chrono::seconds(2));
  ASSERT_TRUE(serve.options.appVersion);
  EXPECT_EQ(serve.options.appVersion->downloadUrl, "https://example.com/d");
  EXPECT_TRUE(serve.options.logRequests);

  EXPECT_EQ(CommandLine::parse({"state"}, "").server, "http://127.0.0.1:3873");
  EXPECT_EQ(CommandLine::parse({"state"}, "http://127.0.0.1:9").server, "http://127.0.0.1:9");
  const CommandLine submit =
      CommandLine::parse({"submit", "a.pdf", "--printer", "P", "--device", "d1", "--server", "http://[::1]:5"}, "x");
  EXPECT_EQ(submit.server, "http://[::1]:5");
  EXPECT_EQ(submit.submission.file, "a.pdf");
  EXPECT_EQ(submit.submission.deviceId, "d1");
}

TEST(DevServerCommandLine, RefusesIncompleteOrUnknownArguments) {
  const std::vector<std::vector<std::string>> refused{
      {"--port"},
      {"--port", "70000"},
      {"--max-hold", "-1"},
      {"--latest-version", "2.0.0"},
      {"--frobnicate"},
      {"submit", "a.pdf"},
      {"submit", "--printer", "P"},
      {"state", "--printer", "P"},
      {"submit", "a.pdf", "b.pdf", "--printer", "P"},
  };
  for (const auto& arguments : refused) {
    EXPECT_THROW(CommandLine::parse(arguments, ""), CommandLine::UsageError) << arguments.front();
  }
}

}  // namespace
}  // namespace devserver::testing
