/*
 * Checks the three loops of a linked agent, which upload printers, send heartbeats and ask for
 * jobs: when each one sends, how it backs off, and how its result shows in the status. A test
 * scripts the service or the print system, starts the agent, moves the clock with run() and
 * compares request times counted from kStart. The loops share one status, so a single failing loop
 * is enough to show the agent as offline. Without a link only the printers loop runs, and it
 * uploads nothing.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "AgentHarness.h"
#include "Await.h"

namespace sendora::testing {
namespace {

constexpr auto kOffline = "Offline — retrying";
constexpr auto kLinkedWithOnePrinter = "Linked as Office Mac — 1 printers";
constexpr auto kUnlinked = "Unlinked locally. Remove this device in Sendora setup to revoke it on the server.";
constexpr auto kRevoked = "The Sendora service ended this computer's link. Link again to print here.";
constexpr auto kInkOrToner = "Waiting — check your printer's ink or toner";

const QString kHeartbeat = "/agent/heartbeat";
// Requests are matched by the whole target, query included, so a change to the wait must be made
// here and in the scripts below.
const QString kNextJob = "/agent/jobs/next?wait=25";
const QString kPrinters = "/agent/printers";

using AgentWorkers = AgentTest;

// Takes the list by value, so the caller's own times stay as they were.
std::vector<double> relative(std::vector<double> times, double start) {
  for (double& time : times) time -= start;
  return times;
}

TEST_F(AgentWorkers, HeartbeatBacksOffOneTwoFourAndStartsAgainAfterASuccess) {
  const auto unavailable = ScriptedService::status(503);
  const auto ok = ScriptedService::status(200);
  service.answer("/agent/heartbeat", {unavailable, unavailable, unavailable, ok, unavailable, ok});
  startLinked();
  EXPECT_EQ(agent->status(), kOffline);
  run(40);
  // Waits of 1, 2 and 4 s lead to 7, where the heartbeat succeeds. The next is due 30 s later, at
  // 37, and its failure is retried after 1 s rather than 8, because the success started the
  // backoff again.
  EXPECT_EQ(relative(timesOf(kHeartbeat), kStart), (std::vector<double>{0, 1, 3, 7, 37, 38}));
  EXPECT_EQ(agent->status(), kLinkedWithOnePrinter);
}

// What status shows an administrator: when the service last answered each
// loop, and why a loop fails while it does.
TEST_F(AgentWorkers, EachLoopKeepsItsLastAnswerAndWhyItFails) {
  service.answer("/agent/heartbeat", {ScriptedService::status(503), ScriptedService::status(200)});
  startLinked();
  // Asks the agent anew at every call, so the checks after run(2) see the later state. The indexes
  // rely on the order printers, heartbeat, jobs.
  const auto health = [this](qsizetype index) { return agent->loops().at(index); };
  EXPECT_EQ(health(0).loop, "printers");
  EXPECT_TRUE(health(0).lastAnswer.has_value());
  EXPECT_FALSE(health(0).lastError.has_value());
  EXPECT_EQ(health(1).loop, "heartbeat");
  // A 503 does not count as an answer: the loop gets a reason for failing but no time of a last
  // answer.
  EXPECT_FALSE(health(1).lastAnswer.has_value());
  ASSERT_TRUE(health(1).lastError.has_value());
  EXPECT_FALSE(health(1).lastError->isEmpty());
  EXPECT_EQ(health(2).loop, "jobs");
  EXPECT_TRUE(health(2).lastAnswer.has_value());
  // The retry after 1 s succeeds, which sets the time and clears the reason.
  run(2);
  EXPECT_TRUE(health(1).lastAnswer.has_value());
  EXPECT_FALSE(health(1).lastError.has_value());
}

// The loops that failed belonged to the device the computer no longer has:
// none of them is failing, nor says why, until the next ones try.
TEST_F(AgentWorkers, UnlinkLeavesNoLoopFailing) {
  service.answer("/agent/heartbeat", {ScriptedService::status(503)});
  service.answer("/agent/jobs/next?wait=25", {ScriptedService::status(500)});
  startLinked();
  ASSERT_TRUE(agent->isFailing());
  agent->unlink();
  // Time enough for old retries to show themselves, had the unlink left any waiting.
  run(10);
  EXPECT_FALSE(agent->isFailing());
  for (const LoopHealth& health : agent->loops()) {
    EXPECT_EQ(health.lastError, std::nullopt) << health.loop.toStdString();
  }
  EXPECT_EQ(agent->status(), "Not linked");
}

TEST_F(AgentWorkers, OnlyStatus200IsAHeartbeat) {
  // A 204 is a success in HTTP, yet here it counts as a failure and is retried after 1 s like one.
  service.answer("/agent/heartbeat", {ScriptedService::status(204)});
  startLinked();
  run(2);
  EXPECT_EQ(agent->status(), kOffline);
  EXPECT_EQ(relative(timesOf(kHeartbeat), kStart), (std::vector<double>{0, 1}));
}

TEST_F(AgentWorkers, DiscoveryFailureMarksThePrintersUntilTheNextDiscovery) {
  // Set before the start, so the very first discovery fails and there is nothing to upload.
  cups.fail(CupsModel::Tool::destinations);
  startLinked();
  EXPECT_EQ(agent->status(), kOffline);
  EXPECT_TRUE(timesOf(kPrinters).empty());
  cups.heal(CupsModel::Tool::destinations);
  // One second is enough: a failed discovery is retried with the backoff, not at the usual pace of
  // five seconds.
  run(1);
  EXPECT_EQ(agent->status(), kLinkedWithOnePrinter);
  EXPECT_EQ(timesOf(kPrinters).size(), 1u);
}

TEST_F(AgentWorkers, UnlinkedPrintersLoopDiscoversEveryFiveSecondsAndNeverUploads) {
  makeAgent(false);
  agent->start();
  run(30);
  // One discovery at the start and one every 5 s up to 30: 1 + 6 = 7.
  EXPECT_EQ(cups.count(CupsModel::Tool::destinations), 7);
  EXPECT_TRUE(session->sent.empty());
  EXPECT_EQ(agent->printers().size(), 1);
}

// The upload carries what a job would meet on each printer, not the print
// system's own words.
TEST_F(AgentWorkers, UnchangedPrintersAreUploadedOnceAMinuteAndAChangeAtOnce) {
  startLinked();
  run(30);
  EXPECT_EQ(relative(timesOf(kPrinters), kStart), (std::vector<double>{0}));
  cups.setReasons(kQueue, {"marker-supply-low-warning"});
  // The passes up to 30 s found nothing new. The one at 35 s sees the changed reason and uploads
  // at once.
  run(5);
  EXPECT_EQ(relative(timesOf(kPrinters), kStart), (std::vector<double>{0, 35}));
  const QJsonArray uploaded = QJsonDocument::fromJson(sentTo(kPrinters).back().body).object()["printers"].toArray();
  ASSERT_EQ(uploaded.size(), 1);
  EXPECT_EQ(uploaded[0].toObject()["stateReason"].toString(), kInkOrToner);
  // The agent itself keeps the print system's word. Only the upload is translated.
  EXPECT_EQ(agent->printers().front().stateReason, "marker-supply-low-warning");
  run(60);
  // The minute counts from the latest upload, not from the first: 35 + 60 = 95.
  EXPECT_EQ(relative(timesOf(kPrinters), kStart), (std::vector<double>{0, 35, 95}));
}

// The queue names in an upload, in its order.
QStringList uploadedNames(const RecordingSession::Sent& upload) {
  QStringList names;
  // A body without printers gives an empty list instead of an error, so the comparison of names is
  // what fails the test.
  for (const QJsonValue& printer : QJsonDocument::fromJson(upload.body).object()["printers"].toArray()) {
    names << printer.toObject()["name"].toString();
  }
  return names;
}

TEST_F(AgentWorkers, OnlySharedPrintersAreUploadedAndASharingChangeGoesOutAtTheNextPass) {
  cups = scriptedCups({"Office", "Lab", "Home"});
  makeAgent(true);
  agent->setSharing(PrinterSharing{{"*"}, {"Lab"}, "Berlin: "});
  agent->start();
  run(10);
  ASSERT_EQ(sentTo(kPrinters).size(), 1u);
  // Lab is left out although "*" shares everything: the unshared list wins. The prefix goes into
  // the display name, while the queue keeps its own name.
  EXPECT_EQ(uploadedNames(sentTo(kPrinters).back()), (QStringList{"Office", "Home"}));
  const QJsonArray uploaded = QJsonDocument::fromJson(sentTo(kPrinters).back().body).object()["printers"].toArray();
  EXPECT_EQ(uploaded[0].toObject()["displayName"].toString(), "Berlin: Office");
  EXPECT_EQ(agent->printers().size(), 3);

  const double changed = clock.now();
  agent->setSharing(PrinterSharing{{"*"}, {"Lab", "Home"}, "Berlin: "});
  run(5);
  ASSERT_EQ(sentTo(kPrinters).size(), 2u);
  // An unchanged list would not be due again until a minute after the first upload, so an upload
  // within 5 s must come from the new sharing.
  EXPECT_LE(sentTo(kPrinters).back().time - changed, 5);
  EXPECT_EQ(uploadedNames(sentTo(kPrinters).back()), QStringList{"Office"});
}

TEST_F(AgentWorkers, OfTwentyFiveQueuesWithThreeUnsharedTheFirstTwentySharedAreUploaded) {
  QStringList queues;
  // Padded to two digits, so that sorting by name and by number give the same order.
  for (int number = 1; number <= 25; ++number) queues << QString("Queue%1").arg(number, 2, 10, QChar('0'));
  cups = scriptedCups(queues);
  makeAgent(true);
  agent->setSharing(PrinterSharing{{"*"}, {"Queue02", "Queue05", "Queue07"}, {}});
  agent->start();
  settle();
  ASSERT_EQ(sentTo(kPrinters).size(), 1u);
  QStringList expected = cups.queues();
  for (const QString& unshared : agent->sharing().unsharedPrinters) expected.removeOne(unshared);
  // Unshared queues are removed before the limit of twenty applies, so the list runs to Queue23.
  // Cutting first would leave only 17.
  EXPECT_EQ(uploadedNames(sentTo(kPrinters).back()), expected.first(20));
}

TEST_F(AgentWorkers, UnauthorizedAnswerEndsTheLinkAndOnlyThePrintersLoopComesBack) {
  for (const QString& target : {kHeartbeat, kNextJob, kPrinters}) {
    SCOPED_TRACE(target.toStdString());
    service.answer(target.toStdString(), {ScriptedService::status(401)});
    startLinked();
    EXPECT_EQ(agent->notice(), kRevoked);
    EXPECT_TRUE(agent->noticeIsTrouble());
    EXPECT_EQ(agent->credentials(), std::nullopt);
    EXPECT_EQ(store->credentials, std::nullopt);
    const std::size_t sent = session->sent.size();
    const int discoveries = cups.count(CupsModel::Tool::destinations);
    run(60);
    EXPECT_EQ(session->sent.size(), sent);
    // 60 s at one discovery every 5 s makes 12, while the count of sent requests stands still.
    EXPECT_EQ(cups.count(CupsModel::Tool::destinations), discoveries + 12);
    stopAndCheck();
    // Otherwise this target would go on refusing, and the next round's link would end because of
    // it instead of its own target.
    service.answer(target.toStdString(), {ScriptedService::status(200)});
    session->sent.clear();
  }
}

TEST_F(AgentWorkers, FailingJobPollIsRetriedWithBackoff) {
  service.answer("/agent/jobs/next?wait=25", {ScriptedService::status(500), ScriptedService::status(204)});
  startLinked();
  EXPECT_EQ(agent->status(), kOffline);
  run(4);
  // The retry at 1 s gets a 204, meaning no job. As the scripted service answers at once instead
  // of holding the request, the following polls show the pause of one second between them.
  EXPECT_EQ(relative(timesOf(kNextJob), kStart), (std::vector<double>{0, 1, 2, 3, 4}));
  EXPECT_EQ(agent->status(), kLinkedWithOnePrinter);
}

TEST_F(AgentWorkers, StoppingDuringABackoffEndsTheLoopsAtOnce) {
  service.answer("/agent/heartbeat", {ScriptedService::status(503, "60")});
  startLinked();
  const double before = clock.now();
  await(agent->stopAndWait());
  // The heartbeat was told to wait 60 s. An unmoved clock shows that the stop woke it instead of
  // waiting, and no sleeper may be left behind.
  EXPECT_EQ(clock.now(), before);
  EXPECT_EQ(clock.sleeperCount(), 0u);
}

}  // namespace
}  // namespace sendora::testing
