/*
 * Takes an agent through linking this computer, against a scripted service and a clock the tests
 * move by hand, and checks the notices, the request times and the stored credentials. A test
 * scripts the service first, usually with offerLink() and a list of poll answers, then calls
 * startLinking() and lets time pass until the attempt ends. In between, the agent requests a link,
 * opens its page and polls every two seconds until an answer or the deadline decides. Tests with
 * several rounds share one service, store and session, so a round stops its agent and resets the
 * counts the next one reads. The last three tests need no agent.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <functional>
#include <thread>

#include "AgentHarness.h"
#include "Await.h"
#include "credentials/CredentialFileError.h"
#include "credentials/KeychainError.h"
#include "support/ComputerName.h"

namespace sendora::testing {
namespace {

// These texts are compared in full with what the user reads, so a change of wording in the agent
// must be repeated here.
constexpr auto kApprove = "Approve this computer in your browser.";
constexpr auto kRetryingRequest = "Offline — retrying link request";
constexpr auto kRetryingApproval = "Offline — retrying link approval";
constexpr auto kLinked = kLinkedNotice;
constexpr auto kNoBrowser = "Could not open a browser: open the address below to approve.";
constexpr auto kExpired = "Link expired. Choose Link this computer to try again.";
constexpr auto kFailed = "Could not complete linking. Try again; remove any unused device in setup.";
constexpr auto kUnlinked = "Unlinked locally. Remove this device in Sendora setup to revoke it on the server.";
constexpr auto kRevoked = "The Sendora service ended this computer's link. Link again to print here.";

const std::string kStartTarget = "/agent/link/start";
// Real milliseconds, unlike the seconds of the scripted clock: it limits a wait for actual network
// traffic.
constexpr qint64 kPollPatienceMs = 10000;
const std::string kPollTarget = "/agent/link/poll";
// The same target for timesOf(), which takes a QString. It has to stay below kPollTarget, because
// globals of one file are initialised in the order they are written.
const QString kPoll = QString::fromStdString(kPollTarget);

const ScriptedService::Answer kPending = ScriptedService::json(R"({"state":"pending"})");
// D1 and T1 come back in the credentials the tests expect. It is "approved" that links the
// computer, whatever "state" says.
const ScriptedService::Answer kApproved =
    ScriptedService::json(R"({"state":"approved","approved":true,"deviceId":"D1","deviceToken":"T1"})");

class AgentLinking : public AgentTest {
 protected:
  // A service that starts links valid for `expiresIn` seconds, approved on its own page.
  void offerLink(qint64 expiresIn, const QString& pageOrigin = {}) {
    // By default the page lies on the service's own origin, which the agent requires before it
    // opens a browser. Another origin makes the attempt fail.
    const QString page = (pageOrigin.isEmpty() ? service.origin() : pageOrigin) + "/link/L1";
    const QJsonObject start{{"linkId", "L1"}, {"linkUrl", page}, {"pollToken", "P1"}, {"expiresIn", expiresIn}};
    // This replaces any earlier script for the start target, so a test that wants another start
    // answer must set it after offerLink(). The last answer of a script repeats for further
    // requests.
    service.answer(kStartTarget, {ScriptedService::json(QJsonDocument(start).toJson().toStdString())});
  }

  // Starts an unlinked agent and asks it to link; returns when the browser opened.
  void startLinking() {
    makeAgent(false);
    agent->start();
    agent->link();
    // Read before settle() lets the request go out, so the first start request counts as second 0
    // and the first poll as second 2.
    openedAt = clock.now();
    settle();
  }

  // Poll times relative to the start of the attempt.
  std::vector<double> pollTimes() const {
    // The list is a copy and can be shifted in place. It holds the polls of earlier attempts too,
    // measured from the latest start, so a test with several rounds must not compare it while old
    // polls are still recorded.
    std::vector<double> times = timesOf(kPoll);
    for (double& time : times) time -= openedAt;
    return times;
  }

  // Links an agent that was never started, so that no loop changes it
  // meanwhile, and returns while the second poll is in flight, held by the
  // service; the poll after it is approved.
  void linkUntilThePollIsInFlight() {
    offerLink(60);
    service.answer(kPollTarget, {kPending, ScriptedService::held(), kApproved});
    makeAgent(false);
    // The service counts requests across the rounds of a test, so the wait below looks for two
    // more than before, not for two in total.
    const qsizetype polledBefore = service.requestsTo(kPollTarget);
    agent->link();
    openedAt = clock.now();
    settle();
    // The first poll falls due at 2 s and is answered as pending. The step after it makes the
    // second due at 4 s, and the held answer keeps that one open.
    run(2);
    clock.advance(2);
    // Until the service holds it: a poll it has not yet read would take the approval.
    QElapsedTimer waited;
    waited.start();
    while (service.requestsTo(kPollTarget) < polledBefore + 2) {
      // A fatal assertion leaves only this helper, not the test that called it. Callers therefore
      // wrap the call in ASSERT_NO_FATAL_FAILURE.
      ASSERT_LT(waited.elapsed(), kPollPatienceMs) << "the poll did not reach the service";
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Success, refusal and expiry all satisfy this, so the caller has to check the notice to know
  // which one it was.
  void runUntilLinkEnds() {
    runUntil([this] { return !agent->isLinking(); });
  }

  double openedAt = 0;
};

TEST_F(AgentLinking, ApprovalStoresTheCredentialsAndRestartsTheLoopsWithTheToken) {
  offerLink(60);
  // Pending at 2 s and approved at 4 s, which gives the two poll times expected below.
  service.answer(kPollTarget, {kPending, kApproved});
  startLinking();
  EXPECT_TRUE(agent->isLinking());
  EXPECT_EQ(agent->notice(), kApprove);
  EXPECT_EQ(opened, QList<QUrl>{QUrl(service.origin() + "/link/L1")});
  EXPECT_EQ(agent->approvalPage(), QUrl(service.origin() + "/link/L1"));
  runUntilLinkEnds();
  EXPECT_EQ(agent->approvalPage(), std::nullopt);
  const DeviceCredentials expected{"D1", "T1", AgentLoop::deviceName(computerName())};
  EXPECT_EQ(agent->credentials(), expected);
  EXPECT_EQ(store->credentials, expected);
  EXPECT_EQ(agent->notice(), kLinked);
  EXPECT_EQ(linkedCalls, 1);
  EXPECT_EQ(pollTimes(), (std::vector<double>{2, 4}));
  settle();
  // An unlinked agent sends neither of these requests, so one of each shows that both loops began
  // again with the new token.
  EXPECT_EQ(timesOf("/agent/heartbeat").size(), 1u);
  EXPECT_EQ(timesOf("/agent/jobs/next?wait=25").size(), 1u);
  EXPECT_EQ(agent->status(), "Linked as " + AgentLoop::deviceName(computerName()) + " — 1 printers");
}

// A final state ends the attempt at the first poll. States are matched exactly: "Denied" with a
// capital, or an answer with no state at all, is reported as unavailable.
TEST_F(AgentLinking, FinalStatesEndTheAttemptWithTheirLabel) {
  const struct {
    const char* answer;
    const char* notice;
  } cases[] = {
      {R"({"state":"denied"})", "Link denied. Choose Link this computer to try again."},
      {R"({"state":"expired"})", kExpired},
      {R"({"state":"consumed"})", "Link already claimed. Choose Link this computer to try again."},
      {R"({"state":"Denied"})", "Link unavailable. Choose Link this computer to try again."},
      {R"({"approved":false})", "Link unavailable. Choose Link this computer to try again."},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.answer);
    offerLink(60);
    service.answer(kPollTarget, {ScriptedService::json(row.answer)});
    startLinking();
    runUntilLinkEnds();
    EXPECT_EQ(agent->notice(), row.notice);
    EXPECT_EQ(agent->credentials(), std::nullopt);
    EXPECT_EQ(agent->approvalPage(), std::nullopt);
    // The next round makes a new agent, so this one must have ended first.
    stopAndCheck();
  }
}

// No browser opened: the notice says so, and keeps saying it while the
// approval is awaited, so that the user looks for the address.
TEST_F(AgentLinking, ABrowserThatDoesNotOpenIsSaidUntilTheLinkEnds) {
  // Has to be set before startLinking(), which returns after the attempt to open the page.
  browserOpens = false;
  offerLink(60);
  service.answer(kPollTarget, {kPending, kPending, kApproved});
  startLinking();
  EXPECT_EQ(agent->notice(), kNoBrowser);
  EXPECT_TRUE(agent->noticeIsTrouble());
  EXPECT_EQ(agent->approvalPage(), QUrl(service.origin() + "/link/L1"));
  // Covers the pending answers at 2 s and 4 s: neither may put the usual approval text in place of
  // the trouble notice. The approval follows at 6 s.
  run(5);
  EXPECT_EQ(agent->notice(), kNoBrowser);
  runUntilLinkEnds();
  EXPECT_EQ(agent->notice(), kLinked);
}

TEST_F(AgentLinking, ApprovalWinsOverAnyState) {
  offerLink(60);
  service.answer(kPollTarget,
                 {ScriptedService::json(R"({"state":"denied","approved":true,"deviceId":"D1","deviceToken":"T1"})")});
  startLinking();
  runUntilLinkEnds();
  EXPECT_EQ(agent->notice(), kLinked);
}

// An approval needs both an id and a token that are not empty. A missing field is treated like an
// empty one, and the linked callback is not called.
TEST_F(AgentLinking, ApprovalWithoutUsableCredentialsFails) {
  const char* answers[] = {
      R"({"approved":true,"deviceToken":"T1"})",
      R"({"approved":true,"deviceId":"","deviceToken":"T1"})",
      R"({"approved":true,"deviceId":"D1","deviceToken":""})",
  };
  for (const char* answer : answers) {
    SCOPED_TRACE(answer);
    offerLink(60);
    service.answer(kPollTarget, {ScriptedService::json(answer)});
    startLinking();
    runUntilLinkEnds();
    EXPECT_EQ(agent->notice(), kFailed);
    EXPECT_EQ(agent->credentials(), std::nullopt);
    EXPECT_EQ(linkedCalls, 0);
    stopAndCheck();
  }
}

TEST_F(AgentLinking, CredentialsThatCannotBeStoredFailTheLink) {
  // The service has approved by then, but credentials that cannot be saved are not kept in memory
  // either, so the agent stays unlinked.
  store->saveFails = true;
  offerLink(60);
  service.answer(kPollTarget, {kApproved});
  startLinking();
  runUntilLinkEnds();
  EXPECT_EQ(agent->notice(), kFailed);
  EXPECT_EQ(agent->credentials(), std::nullopt);
}

// The service would issue a device whose token is then thrown away.
TEST_F(AgentLinking, AStoreThatCannotKeepCredentialsSaysWhyAndNoLinkStarts) {
  const struct {
    const char* store;
    // An exception pointer lets one table hold failures of different types. The file error's own
    // text is shown as it is, while the keychain error is turned into advice.
    std::exception_ptr failure;
    QString notice;
  } unkeepable[] = {
      {"refused file", std::make_exception_ptr(CredentialFileError("the file's own reason")), "the file's own reason"},
      {"silent Secret Service", std::make_exception_ptr(KeychainError(KeychainError::kNotAvailable)),
       "The Secret Service does not answer, so this computer could not keep its link. Start a keyring, or set "
       "SENDORA_CREDENTIAL_STORE=file, then link again."},
  };
  for (const auto& row : unkeepable) {
    SCOPED_TRACE(row.store);
    store->refusal = row.failure;
    offerLink(60);
    startLinking();
    EXPECT_EQ(agent->notice(), row.notice);
    EXPECT_FALSE(agent->isLinking());
    // Long enough to show a retry, as a start request that had failed would be repeated after 1, 3
    // and 7 seconds.
    run(10);
    EXPECT_TRUE(timesOf(QString::fromStdString(kStartTarget)).empty());
    EXPECT_TRUE(opened.isEmpty());
    stopAndCheck();
  }
}

TEST_F(AgentLinking, PendingUntilTheDeadlineExpires) {
  // Nine seconds leave room for polls at 2, 4, 6 and 8. The next would be due at 10, past the
  // deadline, so the attempt ends there without sending it. The ordinary wait between polls is not
  // cut short at 9.
  offerLink(9);
  service.answer(kPollTarget, {kPending});
  startLinking();
  runUntilLinkEnds();
  EXPECT_EQ(pollTimes(), (std::vector<double>{2, 4, 6, 8}));
  EXPECT_EQ(agent->notice(), kExpired);
  EXPECT_EQ(clock.now() - openedAt, 10);
}

TEST_F(AgentLinking, ApprovalTimeIsClampedToTenMinutes) {
  // With no time left the page is still opened, but the link expires before a first poll.
  offerLink(0);
  startLinking();
  runUntilLinkEnds();
  EXPECT_EQ(opened.size(), 1);
  EXPECT_TRUE(pollTimes().empty());
  EXPECT_EQ(agent->notice(), kExpired);
  stopAndCheck();

  offerLink(5000);
  service.answer(kPollTarget, {kPending});
  startLinking();
  runUntilLinkEnds();
  // 5000 s is cut to 600 s. Polls go out every two seconds from 2 to 598, which makes 299, and
  // none is sent at 600 itself.
  EXPECT_EQ(pollTimes().size(), 299u);
  EXPECT_EQ(pollTimes().back(), 598);
  EXPECT_EQ(agent->notice(), kExpired);
}

// The backoff takes the larger of its own wait and the Retry-After, but never
// waits past the deadline; a pending answer starts it afresh.
TEST_F(AgentLinking, OverloadedPollWaitsForTheServiceAndThePendingAnswerResetsTheBackoff) {
  offerLink(102);
  service.answer(kPollTarget, {ScriptedService::status(503, "30"), kPending, ScriptedService::status(503), kPending});
  startLinking();
  std::vector<std::optional<QString>> notices;
  // The connection lives as long as this object. Declared after the list, it is destroyed first,
  // so no later signal can write to a list that is gone.
  const QObject watching;
  QObject::connect(agent.get(), &AgentLoop::changed, &watching, [&] {
    // The signal also covers changes other than the notice, so repeats in a row are dropped.
    if (notices.empty() || notices.back() != agent->notice()) notices.push_back(agent->notice());
  });
  run(40);
  // The poll at 2 s is told to wait 30 s, and the usual 2 s follow: 34. Pending there leads to 36,
  // where a 503 without Retry-After costs 1 s plus 2 s: 39. Had the backoff not started afresh,
  // its second wait would be 2 s and the poll would come at 40.
  EXPECT_EQ(pollTimes(), (std::vector<double>{2, 34, 36, 39}));
  EXPECT_EQ(notices, (std::vector<std::optional<QString>>{kRetryingApproval, kApprove, kRetryingApproval, kApprove}));
}

TEST_F(AgentLinking, OverloadedPollNearTheDeadlineExpires) {
  offerLink(12);
  service.answer(kPollTarget, {ScriptedService::status(503, "30")});
  startLinking();
  runUntilLinkEnds();
  EXPECT_EQ(pollTimes(), (std::vector<double>{2}));
  // The wait asked for at 2 s would last until 32 s. It is cut at the deadline, so the attempt
  // ends at exactly 12 s.
  EXPECT_EQ(clock.now() - openedAt, 12);
  EXPECT_EQ(agent->notice(), kExpired);
}

TEST_F(AgentLinking, RefusedPollFailsAtOnce) {
  offerLink(60);
  // Unlike a 503, a 404 is not worth another try: one poll, then failure, long before the 60 s are
  // over.
  service.answer(kPollTarget, {ScriptedService::status(404)});
  startLinking();
  runUntilLinkEnds();
  EXPECT_EQ(pollTimes(), (std::vector<double>{2}));
  EXPECT_EQ(agent->notice(), kFailed);
}

TEST_F(AgentLinking, UnauthorizedEndsTheLinkAsTheServicesDoing) {
  for (const std::string& target : {kStartTarget, kPollTarget}) {
    SCOPED_TRACE(target);
    offerLink(60);
    // Set after offerLink(), so in the first round it replaces the good start answer. In the
    // second round offerLink() has put that answer back.
    service.answer(target, {ScriptedService::status(401)});
    startLinking();
    runUntilLinkEnds();
    EXPECT_EQ(agent->notice(), kRevoked);
    EXPECT_EQ(store->clears, 1);
    // A 401 is final, so the request is not repeated.
    EXPECT_EQ(timesOf(QString::fromStdString(target)).size(), 1u);
    stopAndCheck();
    // Store and session outlast the agent, and the exact counts above hold only if each round
    // begins from zero.
    store->clears = 0;
    session->sent.clear();
  }
}

TEST_F(AgentLinking, StartRequestIsRetriedForTenMinutes) {
  service.answer(kStartTarget, {ScriptedService::status(503)});
  startLinking();
  EXPECT_EQ(agent->notice(), kRetryingRequest);
  runUntilLinkEnds();
  std::vector<double> times = timesOf(QString::fromStdString(kStartTarget));
  for (double& time : times) time -= openedAt;
  // The waits double from 1 s to 32 s and are then held at 60 s: 63 is followed by 123. After 543
  // the next would come at 603, so it is shortened to make the last try at 600.
  const std::vector<double> expected{0, 1, 3, 7, 15, 31, 63, 123, 183, 243, 303, 363, 423, 483, 543, 600};
  EXPECT_EQ(times, expected);
  EXPECT_EQ(agent->notice(), kFailed);
  EXPECT_TRUE(opened.isEmpty());
}

TEST_F(AgentLinking, ApprovalPageOfAnotherOriginIsNotOpened) {
  // The rest of the link is valid, so the foreign origin alone makes it fail, before any browser
  // or poll.
  offerLink(60, "https://elsewhere.example");
  startLinking();
  runUntilLinkEnds();
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_EQ(agent->approvalPage(), std::nullopt);
  EXPECT_EQ(agent->notice(), kFailed);
  EXPECT_TRUE(pollTimes().empty());
}

TEST_F(AgentLinking, LinkIsIgnoredWhileLinkingOrLinked) {
  offerLink(60);
  service.answer(kPollTarget, {kPending});
  startLinking();
  agent->link();
  settle();
  EXPECT_EQ(timesOf(QString::fromStdString(kStartTarget)).size(), 1u);
  stopAndCheck();

  startLinked();
  // Counted only from here, since becoming linked causes changes of its own.
  int changes = 0;
  const QObject watching;
  QObject::connect(agent.get(), &AgentLoop::changed, &watching, [&] { ++changes; });
  agent->link();
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(agent->isLinking());
}

TEST_F(AgentLinking, CancellingWhileWaitingKeepsTheUnlinkMessage) {
  offerLink(60);
  service.answer(kPollTarget, {kPending});
  startLinking();
  run(3);
  EXPECT_TRUE(agent->approvalPage().has_value());
  agent->unlink();
  EXPECT_FALSE(agent->isLinking());
  EXPECT_EQ(agent->approvalPage(), std::nullopt);
  // Runs well past the 60 s deadline, so neither a late poll nor the expiry may replace the unlink
  // message.
  run(120);
  EXPECT_EQ(agent->notice(), kUnlinked);
  EXPECT_EQ(pollTimes(), (std::vector<double>{2}));
  EXPECT_FALSE(agent->isLinking());
}

// An attempt that an unlink or a stop overtook while its poll was in flight
// still ends, later: what it ends with touches nothing.
TEST_F(AgentLinking, AttemptOvertakenWhileItsPollIsInFlightChangesNothingWhenItEnds) {
  const struct {
    const char* name;
    std::function<void(AgentLoop&)> overtake;
  } cases[] = {
      {"unlink", [](AgentLoop& overtaken) { overtaken.unlink(); }},
      {"shutdown", [](AgentLoop& overtaken) { overtaken.shutdown(); }},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    ASSERT_NO_FATAL_FAILURE(linkUntilThePollIsInFlight());
    // Overtaking comes before the connection below, so changes made by the unlink or shutdown
    // itself are not counted, only those of the attempt as it ends.
    row.overtake(*agent);
    int changes = 0;
    const QObject watching;
    QObject::connect(agent.get(), &AgentLoop::changed, &watching, [&] { ++changes; });
    settle();
    run(10);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(agent->credentials(), std::nullopt);
    EXPECT_EQ(store->credentials, std::nullopt);
    stopAndCheck();
    session->sent.clear();
  }
}

// The overtaken attempt ends after the user started the next one: the next
// one is still the agent's, and links the computer.
TEST_F(AgentLinking, AttemptOvertakenWhileItsPollIsInFlightDoesNotEndTheNextOne) {
  ASSERT_NO_FATAL_FAILURE(linkUntilThePollIsInFlight());
  agent->unlink();
  // The held answer is used up, so the first poll of this second attempt gets the approval.
  agent->link();
  settle();
  EXPECT_TRUE(agent->isLinking());
  EXPECT_EQ(agent->approvalPage(), QUrl(service.origin() + "/link/L1"));
  runUntilLinkEnds();
  EXPECT_EQ(agent->notice(), kLinked);
  EXPECT_EQ(agent->credentials(), (DeviceCredentials{"D1", "T1", AgentLoop::deviceName(computerName())}));
  EXPECT_EQ(linkedCalls, 1);
  // One request for each attempt. Only the second attempt reaches the linked callback.
  EXPECT_EQ(timesOf(QString::fromStdString(kStartTarget)).size(), 2u);
}

TEST(ComputerName, RegistersAContractedNonEmptyName) {
  // Uses the real name of the machine that runs the test, so only the limits can be checked and
  // not the text.
  const QString name = AgentLoop::deviceName(computerName());
  EXPECT_FALSE(name.trimmed().isEmpty());
  EXPECT_LE(name.size(), 200);
}

TEST(DeviceName, IsContractedAndNeverBlank) {
  // Cutting at 200 would leave half of the emoji's surrogate pair, so the whole character goes and
  // 199 units remain. Blanks are trimmed only to judge whether a name is empty: "  Office  " keeps
  // its spaces.
  const QString faces = QString(199, u'a') + QString::fromUtf8("😀");  // the emoji takes code units 200 and 201
  const struct {
    QString systemName;
    QString expected;
  } cases[] = {
      {"Office Mac", "Office Mac"},
      {"", "Linux computer"},
      {"   ", "Linux computer"},
      {" \n\t ", "Linux computer"},
      {QString(250, u'x'), QString(200, u'x')},
      {faces, QString(199, u'a')},
      {"  Office  ", "  Office  "},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(AgentLoop::deviceName(row.systemName), row.expected) << row.systemName.toStdString();
  }
}

// The label becomes part of the final notice, as in "Link already claimed.", so "consumed" is
// reworded while the other two known states stand as they are.
TEST(LinkStateLabel, NamesTheThreeKnownStatesExactly) {
  EXPECT_EQ(DeviceLink::stateLabel(QString("denied")), "denied");
  EXPECT_EQ(DeviceLink::stateLabel(QString("expired")), "expired");
  EXPECT_EQ(DeviceLink::stateLabel(QString("consumed")), "already claimed");
  EXPECT_EQ(DeviceLink::stateLabel(QString("EXPIRED")), "unavailable");
  EXPECT_EQ(DeviceLink::stateLabel(std::nullopt), "unavailable");
}

}  // namespace
}  // namespace sendora::testing
