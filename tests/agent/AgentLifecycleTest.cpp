/*
 * Checks how an agent starts, links, unlinks and stops, and what it shows the user meanwhile. The
 * tests shape the credential store or the service first, then call the agent's entry points and
 * read its status and notice along with the counts of requests, printer discoveries and store
 * calls. Those counts tell which loops run: discoveries stand for the printers loop, which works
 * without a link, while requests to the service need credentials. Several tests depend on whether
 * events are processed between two calls, so adding a settle() can change what they check.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <optional>

#include "AgentHarness.h"
#include "Await.h"
#include "credentials/CredentialFileError.h"

namespace sendora::testing {
namespace {

constexpr auto kKeychainUnreadable = "Could not read the keyring. Try linking again.";
constexpr auto kKeychainNotCleared = "Stopped locally, but keyring deletion failed. Retry Unlink before quitting.";
constexpr auto kUnlinked = "Unlinked locally. Remove this device in Sendora setup to revoke it on the server.";
constexpr auto kLinkedWithOnePrinter = "Linked as Office Mac — 1 printers";

const QString kHeartbeat = "/agent/heartbeat";
// Recorded targets include the query, so it belongs in the comparison.
const QString kNextJob = "/agent/jobs/next?wait=25";
const QString kPrinters = "/agent/printers";

using AgentLifecycle = AgentTest;

TEST_F(AgentLifecycle, StartsOneTaskWhenNotLinked) {
  makeAgent(false);
  agent->start();
  run(1);
  // One discovery and no request: without credentials just the printers loop is at work.
  EXPECT_EQ(cups.count(CupsModel::Tool::destinations), 1);
  EXPECT_TRUE(session->sent.empty());
  EXPECT_EQ(linkedCalls, 0);
  EXPECT_EQ(agent->status(), "Not linked");
  EXPECT_TRUE(agent->shouldShowWindowOnLaunch());
  EXPECT_EQ(agent->printers().size(), 1);
}

TEST_F(AgentLifecycle, StartsThreeTasksWithStoredCredentials) {
  startLinked();
  EXPECT_EQ(linkedCalls, 1);
  EXPECT_EQ(agent->credentials(), linkedCredentials());
  // startLinked() settles without moving the clock, so these are the first requests, sent before
  // any delay has run.
  EXPECT_EQ(timesOf(kHeartbeat).size(), 1u);
  EXPECT_EQ(timesOf(kNextJob).size(), 1u);
  EXPECT_EQ(timesOf(kPrinters).size(), 1u);
  EXPECT_EQ(agent->status(), kLinkedWithOnePrinter);
  EXPECT_FALSE(agent->shouldShowWindowOnLaunch());
}

TEST_F(AgentLifecycle, SecondStartDoesNothing) {
  startLinked();
  agent->start();
  settle();
  // A second start that took effect would load the credentials again and send a second heartbeat.
  EXPECT_EQ(store->loads, 1);
  EXPECT_EQ(linkedCalls, 1);
  EXPECT_EQ(cups.count(CupsModel::Tool::destinations), 1);
  EXPECT_EQ(timesOf(kHeartbeat).size(), 1u);
  EXPECT_EQ(timesOf(kNextJob).size(), 1u);
}

TEST_F(AgentLifecycle, UnreadableKeychainRunsUnlinkedWithAMessage) {
  store->loadFails = true;
  // Credentials are stored, yet the load throws before returning them, so the agent acts as if
  // there were none.
  makeAgent(true);
  agent->start();
  run(1);
  EXPECT_EQ(agent->notice(), kKeychainUnreadable);
  EXPECT_EQ(agent->credentials(), std::nullopt);
  EXPECT_EQ(linkedCalls, 0);
  EXPECT_TRUE(session->sent.empty());
  EXPECT_TRUE(agent->shouldShowWindowOnLaunch());
}

// Linking again would not help: the notice is what is wrong and how to fix it.
TEST_F(AgentLifecycle, RefusedCredentialsFileTellsWhyAtStartAndAtUnlink) {
  store->refusal = std::make_exception_ptr(CredentialFileError("the file's own reason"));
  makeAgent(true);
  agent->start();
  // The notice is set within start() itself, so no event has to be processed first.
  EXPECT_EQ(agent->notice(), "the file's own reason");
  EXPECT_EQ(agent->credentials(), std::nullopt);
  agent->unlink();
  EXPECT_EQ(agent->notice(), "the file's own reason");
  stopAndCheck();
}

TEST_F(AgentLifecycle, StatusReadsFromCredentialsThenFailuresThenPrinters) {
  // Discovery fails from the outset, so the steps below show the order: missing credentials hide
  // the failure, and the failure hides the printer count.
  cups.fail(CupsModel::Tool::destinations);
  makeAgent(false);
  agent->start();
  settle();
  EXPECT_EQ(agent->status(), "Not linked");
  store->credentials = linkedCredentials();
  agent->restoreCredentials();
  EXPECT_EQ(agent->status(), "Offline — retrying");
  cups.heal(CupsModel::Tool::destinations);
  run(1);
  EXPECT_EQ(agent->status(), kLinkedWithOnePrinter);
}

// Unlinking clears the local state before it touches the store, and says
// whether the store let go of the credentials.
TEST_F(AgentLifecycle, UnlinkClearsInOrderAndRestartsThePrintersLoopAlone) {
  for (const bool clearFails : {false, true}) {
    SCOPED_TRACE(clearFails);
    store->clearFails = clearFails;
    // With job 7 in the ledger beforehand, the poll leaves one row in the list for the unlink to
    // clear.
    ledger->record(7, AgentClient::serverURL(service.origin()), true);
    service.answer("/agent/jobs/next?wait=25", {service.job(7), ScriptedService::status(204)});
    startLinked();
    ASSERT_EQ(agent->recentJobs().size(), 1);

    // Holds what an observer can read at one changed signal; clears tells whether the store had
    // been touched by then.
    struct Snapshot {
      bool linked;
      qsizetype rows;
      int clears;
      std::optional<QString> notice;
      bool operator==(const Snapshot&) const = default;
    };
    std::vector<Snapshot> seen;
    const QObject watching;
    QObject::connect(agent.get(), &AgentLoop::changed, &watching, [&] {
      seen.push_back({agent->credentials().has_value(), agent->recentJobs().size(), store->clears, agent->notice()});
    });
    // The model keeps counting across both rounds, so the checks compare against values taken just
    // before the unlink.
    const std::size_t sentBefore = session->sent.size();
    const int discoveriesBefore = cups.count(CupsModel::Tool::destinations);
    agent->unlink();
    const QString message = clearFails ? kKeychainNotCleared : kUnlinked;
    // The credentials go first, then the row, and the store is called last: clears stays 0 until
    // the fifth signal, which also brings the notice.
    EXPECT_EQ(seen, (std::vector<Snapshot>{{true, 1, 0, std::nullopt},  // linking stopped
                                           {false, 1, 0, std::nullopt},
                                           {false, 1, 0, std::nullopt},  // failures cleared
                                           {false, 0, 0, std::nullopt},
                                           {false, 0, 1, message}}));
    run(6);
    EXPECT_EQ(agent->printers().size(), 1);
    EXPECT_EQ(session->sent.size(), sentBefore);
    // Discovery goes on after the unlink, twice in these six seconds, while the request count
    // stays where it was.
    EXPECT_EQ(cups.count(CupsModel::Tool::destinations), discoveriesBefore + 2);
    EXPECT_EQ(agent->notice(), message);
    stopAndCheck();
    // The session and the store serve both rounds, so what they counted is reset for the second.
    session->sent.clear();
    store->clears = 0;
  }
}

TEST_F(AgentLifecycle, UnlinkBeforeStartLaunchesNothing) {
  makeAgent(true);
  agent->unlink();
  // Ten seconds leave room for a discovery, so a count of zero shows that unlinking does not start
  // the printers loop.
  run(10);
  EXPECT_EQ(cups.count(CupsModel::Tool::destinations), 0);
  EXPECT_EQ(agent->credentials(), std::nullopt);
  EXPECT_EQ(agent->notice(), kUnlinked);
  EXPECT_EQ(store->credentials, std::nullopt);
}

TEST_F(AgentLifecycle, StopAndWaitWithoutTasksReturnsAtOnce) {
  makeAgent(false);
  const QCoro::Task<void> stopping = agent->stopAndWait();
  // Ready without one pass of the event loop, so a caller with nothing to stop does not wait.
  EXPECT_TRUE(stopping.isReady());
}

TEST_F(AgentLifecycle, ShutdownStopsEveryLoopAndStartDoesNotComeBack) {
  startLinked();
  agent->shutdown();
  // Called twice to show that a repeated shutdown does no harm.
  agent->shutdown();
  settle();
  const std::size_t sent = session->sent.size();
  run(60);
  EXPECT_EQ(session->sent.size(), sent);
  EXPECT_EQ(clock.sleeperCount(), 0u);
  agent->start();
  run(5);
  EXPECT_EQ(session->sent.size(), sent);
  EXPECT_FALSE(agent->isLinking());
}

// The store's check runs the event loop; a stop that comes meanwhile must
// not be outlived by a link that starts after it.
TEST_F(AgentLifecycle, StopDuringTheStoreCheckStartsNoLink) {
  makeAgent(false);
  // The task is made inside the callback but awaited after link() returns, so it is kept out here.
  std::optional<QCoro::Task<void>> stopping;
  store->duringCheck = [this, &stopping] {
    store->duringCheck = nullptr;
    stopping.emplace(agent->stopAndWait());
  };
  agent->link();
  // link() runs the check before it returns, so the stop must have begun by now.
  ASSERT_TRUE(stopping.has_value());
  EXPECT_FALSE(agent->isLinking());
  await(std::move(*stopping));
  run(5);
  EXPECT_TRUE(session->sent.empty());
  EXPECT_TRUE(opened.isEmpty());
}

TEST_F(AgentLifecycle, StopAndWaitAbortsARequestInFlight) {
  service.answer("/agent/jobs/next?wait=25", {ScriptedService::held()});
  makeAgent(true);
  // Started by hand because startLinked() settles, and settling would wait for the held poll until
  // its time limit.
  agent->start();
  while (timesOf(kNextJob).empty()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  EXPECT_GT(session->openTransfers(), 0);
  await(agent->stopAndWait());
  EXPECT_EQ(session->openTransfers(), 0);
}

TEST_F(AgentLifecycle, TasksOfAnAgentGoneBeforeTheyBeginEndAtOnce) {
  makeAgent(true);
  agent->start();
  // No event is processed between start() and this line, so the tasks find their agent gone when
  // their turn comes.
  agent.reset();
  run(5);
  EXPECT_TRUE(session->sent.empty());
  EXPECT_EQ(cups.count(CupsModel::Tool::destinations), 0);
  EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST_F(AgentLifecycle, SetupPageIsTheOriginWithSetupAppended) {
  makeAgent(false);
  agent->openSetup();
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened.front(), QUrl(service.origin() + "/setup"));
}

}  // namespace
}  // namespace sendora::testing
