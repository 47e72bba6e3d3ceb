/*
 * Runs the dev server executable as a separate process and checks its subcommands, its TLS start
 * and its command line parser. The process tests talk to a service with httplib as an agent would,
 * and run approve, submit and state as further processes against its origin; the service holds the
 * links and jobs, so what one step leaves there is what the next one finds. The parser tests call
 * CommandLine::parse() directly and need no process.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "devserver/CommandLine.h"
#include "harness/AgentWorld.h"
#include "harness/TestAuthority.h"

namespace devserver::testing {
namespace {

constexpr int kWaitMs = 10000;

// The service as its own process, in a world of the harness.
class DevServerProcess : public ::testing::Test {
 protected:
  // A fatal failure here keeps gtest from running the test body, so tests can rely on origin_
  // being set.
  void SetUp() override {
    ASSERT_TRUE(world_.startService());
    origin_ = QString::fromStdString(world_.origin());
  }

  // Runs a subcommand against the server named by the environment.
  QString run(const QStringList& arguments) {
    // Checks use EXPECT because ASSERT returns without a value, which a function returning QString
    // cannot do. A failing command therefore still hands back whatever it printed.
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
  // Has to run before a link is started. Finding nothing to approve is still a success, as run()
  // expects exit code 0.
  EXPECT_EQ(run({"approve"}).trimmed(), "No link is waiting for approval.");

  httplib::Client client(origin_.toStdString());
  // The version in the header and the one in the body must agree, or the service answers 400.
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
  // Matches the raw text, so it also relies on the service writing compact JSON without a space
  // after the colon.
  EXPECT_TRUE(poll->body.find("\"approved\":true") != std::string::npos);

  QTemporaryDir directory;
  QFile pdf(directory.filePath("letter.pdf"));
  ASSERT_TRUE(pdf.open(QIODevice::WriteOnly));
  pdf.write("%PDF-1.4\n%%EOF\n");
  // Closing flushes the buffered bytes before the subcommand opens the file by name.
  pdf.close();
  EXPECT_TRUE(QRegularExpression("^Queued job [0-9]+$")
                  .match(run({"submit", pdf.fileName(), "--printer", "Office", "--copies", "3"}).trimmed())
                  .hasMatch());

  const QJsonObject state = QJsonDocument::fromJson(run({"state"}).toUtf8()).object();
  const QJsonObject job = state.value("jobs").toArray().at(0).toObject();
  // The title is the file name without its folder, and copies arrives as a number although it was
  // passed as text.
  EXPECT_EQ(job.value("title"), QJsonValue("letter.pdf"));
  EXPECT_EQ(job.value("copies"), QJsonValue(3));
  EXPECT_EQ(job.value("printerName"), QJsonValue("Office"));

  EXPECT_EQ(world_.stopService(), 0);
}

// The service over HTTPS with a certificate of a throwaway authority: its
// origin and pages say https, and its subcommands trust what SSL_CERT_FILE
// names, as other OpenSSL-based tools do.
TEST(DevServerTls, ServesHttpsAndItsSubcommandsTrustTheNamedAuthority) {
  sendora::harness::AgentWorld world;
  ASSERT_TRUE(world.startService({}, sendora::harness::AgentWorld::Transport::https));
  const QString origin = QString::fromStdString(world.origin());
  EXPECT_TRUE(QRegularExpression("^https://127\\.0\\.0\\.1:[0-9]+$").match(origin).hasMatch()) << origin.toStdString();

  httplib::Client client(origin.toStdString());
  // The throwaway authority is in no system store, so without this file the client would refuse
  // the certificate.
  client.set_ca_cert_path(world.authority()->authorityFile().toStdString());
  const httplib::Result start =
      client.Post("/agent/link/start", {{"X-Sendora-App-Version", "1.0.0"}},
                  R"({"deviceName":"Desk","platform":"mac","appVersion":"1.0.0"})", "application/json");
  ASSERT_TRUE(start) << httplib::to_string(start.error());
  const QString linkUrl =
      QJsonDocument::fromJson(QByteArray::fromStdString(start->body)).object().value("linkUrl").toString();
  EXPECT_TRUE(linkUrl.startsWith(origin + "/link/")) << linkUrl.toStdString();

  // The first pass approves the link, so the second has none left to find. Even so, a second run
  // that reached the service would exit with 0, as approve does when nothing waits; exit code 1
  // shows that the connection itself failed.
  for (const bool trusted : {true, false}) {
    QProcess command;
    QProcessEnvironment environment = world.environment();
    if (!trusted) environment.remove("SSL_CERT_FILE");
    command.setProcessEnvironment(environment);
    command.start(SENDORA_DEVSERVER_EXECUTABLE, {"approve", "--server", origin});
    ASSERT_TRUE(command.waitForFinished(kWaitMs));
    EXPECT_EQ(command.exitCode(), trusted ? 0 : 1) << command.readAllStandardError().toStdString();
    EXPECT_EQ(command.readAllStandardOutput().contains("for Desk"), trusted);
  }
}

// The three fields after name hold keys of the files map in the test, not paths. A key absent from
// that map reads as an empty string, which every message contains, so spelling matters.
struct TlsFilesCase {
  const char* name;
  // Which file of the authority each option names, or a file that is not there.
  const char* certificate;
  const char* key;
  // What the message names.
  const char* named;
};

// A certificate or key that cannot serve stops the service at start, and
// the message names the file.
TEST(DevServerTls, RefusesTlsFilesItCannotUse) {
  const sendora::harness::TestAuthority authority;
  const sendora::harness::TestAuthority other;
  ASSERT_TRUE(authority.isReady() && other.isReady()) << authority.problem().toStdString();
  const QMap<QString, QString> files{{"certificate", authority.certificateFile()},
                                     {"key", authority.keyFile()},
                                     {"other key", other.keyFile()},
                                     {"missing", authority.folder() + "/missing.pem"}};
  const TlsFilesCase cases[] = {
      {"MissingCertificate", "missing", "key", "missing"},
      {"KeyForCertificate", "key", "key", "key"},
      {"MissingKey", "certificate", "missing", "missing"},
      {"KeyOfAnotherCertificate", "certificate", "other key", "other key"},
  };
  for (const TlsFilesCase& c : cases) {
    QProcess server;
    server.start(SENDORA_DEVSERVER_EXECUTABLE,
                 {"--port", "0", "--tls-cert", files[c.certificate], "--tls-key", files[c.key]});
    // The process has to end by itself: one that accepted the files would go on serving and run
    // into the time limit.
    ASSERT_TRUE(server.waitForFinished(kWaitMs)) << c.name;
    EXPECT_EQ(server.exitCode(), 1) << c.name;
    const QString errors = QString::fromUtf8(server.readAllStandardError());
    EXPECT_TRUE(errors.startsWith("sendora-devserver: ") && errors.contains(files[c.named]))
        << c.name << ": " << errors.toStdString();
    EXPECT_TRUE(server.readAllStandardOutput().isEmpty()) << c.name;
  }
}

TEST(DevServerCommandLine, ReadsServeOptionsAndSubcommands) {
  // Without a subcommand the action is serve. The second argument is the fallback server address,
  // which matters to the subcommands.
  const CommandLine serve = CommandLine::parse(
      {"--bind", "::1", "--port", "0", "--link-lifetime", "0.5", "--max-hold", "2", "--latest-version", "2.0.0",
       "--minimum-version", "1.0.0", "--download-url", "https://example.com/d"},
      "");
  EXPECT_EQ(serve.action, CommandLine::Action::serve);
  EXPECT_EQ(serve.options.bind, "::1");
  EXPECT_EQ(serve.options.port, 0);
  // The lifetime is given in seconds and may be a fraction: 0.5 becomes 500 ms.
  EXPECT_EQ(serve.options.linkLifetime, std::chrono::milliseconds(500));
  EXPECT_EQ(serve.options.maxHold, std::chrono::seconds(2));
  ASSERT_TRUE(serve.options.appVersion);
  EXPECT_EQ(serve.options.appVersion->downloadUrl, "https://example.com/d");
  EXPECT_TRUE(serve.options.logRequests);
  EXPECT_FALSE(serve.options.tls);
  const CommandLine tls = CommandLine::parse({"--tls-cert", "c.pem", "--tls-key", "k.pem"}, "");
  ASSERT_TRUE(tls.options.tls);
  EXPECT_EQ(tls.options.tls->certificate, "c.pem");
  EXPECT_EQ(tls.options.tls->key, "k.pem");

  EXPECT_EQ(CommandLine::parse({"state"}, "").server, "http://127.0.0.1:3873");
  EXPECT_EQ(CommandLine::parse({"state"}, "http://127.0.0.1:9").server, "http://127.0.0.1:9");
  const CommandLine submit =
      CommandLine::parse({"submit", "a.pdf", "--printer", "P", "--device", "d1", "--server", "http://[::1]:5"}, "x");
  EXPECT_EQ(submit.server, "http://[::1]:5");
  EXPECT_EQ(submit.submission.file, "a.pdf");
  EXPECT_EQ(submit.submission.deviceId, "d1");
}

TEST(DevServerCommandLine, RefusesIncompleteOrUnknownArguments) {
  // Each row breaks one rule, such as an option without its value, a port above 65535, a negative
  // hold, a latest version without its companions, or half of the certificate and key pair.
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
      {"--tls-cert", "c.pem"},
      {"--tls-key", "k.pem"},
  };
  for (const auto& arguments : refused) {
    EXPECT_THROW(CommandLine::parse(arguments, ""), CommandLine::UsageError) << arguments.front();
  }
}

}  // namespace
}  // namespace devserver::testing
