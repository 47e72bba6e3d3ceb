// Which printers the service may print to, chosen with share and unshare.
#include <signal.h>

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>

#include "EndToEndFixture.h"

namespace sendora::e2e {
namespace {

// Both tests expect this text: with an agent running it opens the command's output, and without
// one it follows the sentence that the settings file was changed.
constexpr auto kUnmatched =
    "No printer matches 'SendoraNoSuch*' now; the pattern is kept for printers added later.\nShared printers\n";

using Result = harness::AgentWorld::CommandResult;

class EndToEndSharing : public EndToEndTest {
 protected:
  // Whether the agent's status marks the office queue shared.
  bool officeShared() const {
    // False stands both for a queue marked unshared and for one the status does not list at all,
    // so a false result alone does not show that the agent still knows the queue.
    for (const QJsonValue& printer : agentStatus().value("printers").toArray()) {
      if (printer.toObject().value("name").toString() == kOffice) return printer.toObject().value("shared").toBool();
    }
    return false;
  }

  // Waits until the printers the service holds were uploaded after `before`.
  [[nodiscard]] bool waitForUploadAfter(const QString& before) {
    // The two times are compared as text, so this holds only while the service writes them in one
    // format that sorts by time. With an empty `before`, the first recorded upload is enough.
    return waitUntil([this, before] {
      const QJsonArray devices = state().value("devices").toArray();
      return !devices.isEmpty() && devices[0].toObject().value("printersUploadedAt").toString() > before;
    });
  }

  QString lastUpload() const {
    const QJsonArray devices = state().value("devices").toArray();
    return devices.isEmpty() ? QString() : devices[0].toObject().value("printersUploadedAt").toString();
  }
};

// Follows one queue through two views, the service's printer list and the agent's own status,
// since the service learns of a change only with the agent's next upload. That is why the
// service's list is waited for after each command, while the status is read once.
TEST_F(EndToEndSharing, UnsharedQueueLeavesTheServiceWithinAPassStaysOutAfterARestartAndComesBackShared) {
  ASSERT_NO_FATAL_FAILURE(startService());
  ASSERT_NO_FATAL_FAILURE(startLinkedAgent());
  ASSERT_TRUE(servicePrinters().contains(kOffice));

  const Result unshare = command({"unshare", kOffice});
  EXPECT_EQ(unshare.status, 0) << unshare.errors.toStdString();
  // The line break and two spaces after the heading require at least one printer still listed, so
  // the check for the missing office queue cannot pass on an empty list.
  EXPECT_TRUE(unshare.output.startsWith("Shared printers\n  ")) << unshare.output.toStdString();
  EXPECT_FALSE(unshare.output.contains(kOffice));
  // One discovery pass is five seconds.
  EXPECT_TRUE(waitUntil([this] { return !servicePrinters().contains(kOffice); }, 10));
  EXPECT_FALSE(officeShared());
  EXPECT_EQ(command({"status"}).output.count(" (not shared)\n"), 1);

  ASSERT_NO_FATAL_FAILURE(stopAgent(SIGTERM));
  // Read only after the old agent was stopped, so the later upload waited for below comes from the
  // restarted agent and shows what it kept from its settings.
  const QString beforeRestart = lastUpload();
  ASSERT_NO_FATAL_FAILURE(startAgent());
  ASSERT_TRUE(waitForUploadAfter(beforeRestart));
  EXPECT_FALSE(servicePrinters().contains(kOffice));
  // An upload without any printers would also lack the office queue; this rules that out.
  EXPECT_FALSE(servicePrinters().isEmpty());

  const Result share = command({"share", kOffice});
  EXPECT_EQ(share.status, 0) << share.errors.toStdString();
  EXPECT_TRUE(share.output.contains(QString("\n  ") + kOffice + "\n")) << share.output.toStdString();
  EXPECT_TRUE(waitUntil([this] { return servicePrinters().contains(kOffice); }, 10));
  EXPECT_TRUE(officeShared());

  // A pattern for queues yet to come is kept, and said to match none now.
  const Result ahead = command({"unshare", "SendoraNoSuch*"});
  EXPECT_EQ(ahead.status, 0) << ahead.errors.toStdString();
  EXPECT_TRUE(ahead.output.startsWith(kUnmatched)) << ahead.output.toStdString();
}

// The order matters: the queue is unshared before any agent runs, so the command has to write the
// settings file itself, and the agent started at the end has nothing but that file to learn it
// from.
TEST_F(EndToEndSharing, WithoutAnAgentTheSettingsFileChangesAndTheNextAgentKeepsToIt) {
  const Result unshare = command({"unshare", kOffice});
  EXPECT_EQ(unshare.status, 0) << unshare.errors.toStdString();
  EXPECT_TRUE(unshare.output.startsWith("No Sendora agent is running; the settings file "))
      << unshare.output.toStdString();
  EXPECT_TRUE(unshare.output.contains("was changed.\nShared printers\n"));
  EXPECT_FALSE(unshare.output.contains(kOffice));

  const QStringList printers = command({"printers"}).output.split('\n', Qt::SkipEmptyParts);
  // Each printer is one line of output. The quotes around the name keep a queue whose name merely
  // contains the office queue's from matching.
  const auto office = std::find_if(printers.begin(), printers.end(),
                                   [](const QString& line) { return line.contains(QString("\"") + kOffice + "\""); });
  ASSERT_NE(office, printers.end());
  EXPECT_TRUE(office->contains("\"shared\":false")) << office->toStdString();
  const Result ahead = command({"unshare", "SendoraNoSuch*"});
  EXPECT_TRUE(ahead.output.contains(QString("was changed.\n") + kUnmatched)) << ahead.output.toStdString();

  ASSERT_NO_FATAL_FAILURE(startService());
  ASSERT_NO_FATAL_FAILURE(startLinkedAgent());
  // The test above finds the queue at the service right after the same two starts, so its absence
  // here comes from the changed settings.
  EXPECT_FALSE(servicePrinters().contains(kOffice));
}

}  // namespace
}  // namespace sendora::e2e
