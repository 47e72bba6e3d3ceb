// What a person on a Linux computer, and the service's users, read of the
// headless agent: its own words, and a line in its output for every job.
#include <QDir>
#include <QJsonDocument>
#include <QRegularExpression>

#include "EndToEndFixture.h"

namespace sendora::e2e {
namespace {

constexpr auto kMissing = "SendoraNowhere";
constexpr auto kRevoked = "The Sendora service ended this computer's link. Link again to print here.";
constexpr auto kUnlinked = "Unlinked locally. Remove this device in Sendora setup to revoke it on the server.";
constexpr auto kAutostartEntry = "config/autostart/com.orvane.sendora.agent.desktop";

// Words of another platform's settings and parts, which no Linux user can follow.
const QRegularExpression kForeignWords(
    R"(\bMac(OS|Book)?\b|Keychain|System Settings|menu bar|Login Items|Printers & Scanners|Applications|Command-Q)");

class EndToEndWords : public EndToEndTest {
 protected:
  // Everything said so far: the agent's output, what `status` prints, and
  // the service's record of the device and its jobs.
  QString everythingSaid(const QStringList& commandOutputs) {
    return agentOutput() + commandOutputs.join('\n') + command({"status"}).output +
           QString::fromUtf8(QJsonDocument(state()).toJson());
  }
};

TEST_F(EndToEndWords, LinkingJobsRevocationAndUnlinkSpeakOfThisComputer) {
  ASSERT_NO_FATAL_FAILURE(startService());
  ASSERT_NO_FATAL_FAILURE(startLinkedAgent());
  EXPECT_TRUE(waitUntil([this] { return agentOutput().contains("Linked ✓ — Sendora keeps running.\n"); }))
      << agentOutput().toStdString();
  // Only a desktop start opens at login: a headless agent has its service unit.
  EXPECT_FALSE(QFile::exists(QDir(home()).filePath(kAutostartEntry)));

  const qint64 missing = submit(kMissing);
  ASSERT_TRUE(waitForEnd(missing)) << agentOutput().toStdString();
  const qint64 paused = submit(kPaused);
  ASSERT_TRUE(waitForEnd(paused)) << agentOutput().toStdString();
  const qint64 printed = submit(kOffice);
  ASSERT_TRUE(waitForEnd(printed)) << agentOutput().toStdString();
  // One line for every job that ended, its reason after a failure.
  EXPECT_TRUE(waitUntil([this] {
    return agentOutput().contains("Job \"Report\" on SendoraNowhere: failed — Printer not found on this computer\n") &&
           agentOutput().contains(
               "Job \"Report\" on SendoraPaused: failed — This printer is paused on this "
               "computer — resume it in the printer settings\n") &&
           agentOutput().contains("Job \"Report\" on SendoraOffice: done\n");
  })) << agentOutput().toStdString();
  const QString status = command({"status"}).output;
  EXPECT_TRUE(status.contains("  Report — failed\n    Printer not found on this computer\n")) << status.toStdString();

  admin().revoke(state().value("devices").toArray().at(0).toObject().value("deviceId").toString().toStdString());
  ASSERT_TRUE(waitUntil([this] { return agentOutput().contains(kRevoked); })) << agentOutput().toStdString();

  const harness::AgentWorld::CommandResult link = command({"link"});
  ASSERT_EQ(link.status, 0) << link.errors.toStdString();
  const harness::AgentWorld::CommandResult unlink = command({"unlink"});
  EXPECT_EQ(unlink.output, QString(kUnlinked) + "\n");

  const QString said = everythingSaid({link.output, link.errors, unlink.output, unlink.errors});
  const QRegularExpressionMatch foreign = kForeignWords.match(said);
  EXPECT_FALSE(foreign.hasMatch()) << foreign.captured().toStdString() << " in:\n" << said.toStdString();
}

// A title from the service could turn what follows it around, as an
// override would: "Invoice<RLM>fdp.exe" must not read as anything but itself.
TEST_F(EndToEndWords, TitlesShowNoMarkThatTurnsTextAround) {
  ASSERT_NO_FATAL_FAILURE(startService());
  ASSERT_NO_FATAL_FAILURE(startLinkedAgent());
  const qint64 job = submit(kOffice, QString::fromUtf8("Invoice\u200F\u200E\u061Cfdp.exe"));
  ASSERT_TRUE(waitForEnd(job)) << agentOutput().toStdString();
  const QString shown = QString::fromUtf8("Invoice\uFFFD\uFFFD\uFFFDfdp.exe");
  EXPECT_TRUE(waitUntil([&] { return agentOutput().contains("Job \"" + shown + "\" on SendoraOffice: done\n"); }))
      << agentOutput().toStdString();
  const QString status = command({"status"}).output;
  EXPECT_TRUE(status.contains("  " + shown + " — done\n")) << status.toStdString();
}

}  // namespace
}  // namespace sendora::e2e
