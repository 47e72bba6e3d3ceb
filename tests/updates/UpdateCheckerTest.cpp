#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Await.h"
#include "client/AgentClient.h"
#include "client/NetworkSession.h"
#include "harness/TestServer.h"
#include "support/VirtualClock.h"
#include "updates/UpdateChecker.h"

namespace sendora {
namespace {

using testing::await;
using testing::TestServer;

constexpr double kSixHours = 21600;
constexpr int kEventLoopPasses = 16;
constexpr auto kVersionPath = "/agent/app-version";
// The test service's own host: downloads from it are offered.
constexpr auto kServiceDownload = "https://127.0.0.1/sendora/download?channel=stable";

// The default is a 404 without a body, so a test that sets no answer has a service that names no
// version.
struct Answer {
  int status = 404;
  std::string body;
};

// Builds a well-formed 200 answer. The versions are not checked here, so that tests can also pass
// unparsable or contradictory ones.
Answer versions(const QString& latest, const QString& minimum, const QString& downloadUrl = kServiceDownload) {
  const QJsonObject body{{"latestVersion", latest}, {"minimumVersion", minimum}, {"downloadUrl", downloadUrl}};
  return Answer{200, QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString()};
}

// Runs the event loop until `done` holds; false when it does not within five seconds.
bool runUntil(const std::function<bool()>& done) {
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  // Polls every 2 ms of real time, because requests do not run on the virtual clock.
  poll.start(2);
  QTimer::singleShot(5000, &loop, &QEventLoop::quit);
  // A condition that already holds returns without entering the loop. It is asked once more at the
  // end, so the result is true even if it came about just as the time ran out.
  if (!done()) loop.exec();
  return done();
}

// Runs the event loop long enough for a request to 127.0.0.1 and its
// answer, for the checks that something does not happen.
void settle() {
  QEventLoop loop;
  QTimer::singleShot(150, &loop, &QEventLoop::quit);
  loop.exec();
}

// A version service on 127.0.0.1 whose answer the test sets, and which can
// hold its answers back until the test lets them go.
class UpdateCheckerTest : public ::testing::Test {
 protected:
  // A checker that went in the test body has cancelled its task; the task
  // ends once the event loop delivers the cancellation.
  ~UpdateCheckerTest() override {
    // The order matters. A handler still held in released.wait has to be let go before the server
    // is taken down, and the server goes while the mutex, the condition and the answer its handler
    // uses still exist. A test may have reset the server already; a second reset does nothing.
    release();
    for (int pass = 0; pass < kEventLoopPasses; ++pass) QCoreApplication::processEvents();
    server.reset();
  }

  // Takes effect for requests already held too: the handler reads the answer only after its wait
  // is over.
  void answerWith(Answer next) {
    std::lock_guard lock(mutex);
    answer = std::move(next);
  }

  void holdAnswers() {
    std::lock_guard lock(mutex);
    holding = true;
  }

  void release() {
    {
      // The inner block ends the lock before the notification, so a woken handler does not run
      // straight into a mutex that is still taken.
      std::lock_guard lock(mutex);
      holding = false;
    }
    released.notify_all();
  }

  // Counts a request while its answer is still held. The tests that stop or drop a checker in the
  // middle of a check rely on this to know that it is under way.
  std::size_t requestCount() const { return server->requests().size(); }

  // The opener only records the address and reports success, so no browser starts. It captures the
  // fixture, and the client takes the server's origin, so the server must still exist when this is
  // called.
  std::unique_ptr<UpdateChecker> checkerRunning(const QString& version) {
    AgentClient client(AgentClient::serverURL(server->origin()), std::make_shared<NetworkSession>(), version);
    return std::make_unique<UpdateChecker>(std::move(client), sleepOf(clock), [this](const QUrl& url) {
      opened.push_back(url);
      return true;
    });
  }

  // Starts the checks and waits for the first to finish.
  void startAndSettle(UpdateChecker& checker) {
    checker.start();
    // The one sleeper appears when the first check is over, whether it succeeded or not. A failed
    // ASSERT leaves only this helper, and the test body goes on.
    ASSERT_TRUE(runUntil([&] { return clock.sleeperCount() == 1; }));
  }

  // Guards answer and holding, which the test sets on its own thread and the handler reads on the
  // server's.
  std::mutex mutex;
  std::condition_variable released;
  Answer answer;
  bool holding = false;
  VirtualClock clock;
  std::vector<QUrl> opened;
  // Declared last, so that everything the handler captures through this is built before the first
  // request can arrive and is destroyed after the server.
  std::unique_ptr<TestServer> server =
      std::make_unique<TestServer>([this](const httplib::Request& request, httplib::Response& response) {
        std::unique_lock lock(mutex);
        // The wait gives up the mutex while it blocks; otherwise answerWith() and release() could
        // never get it.
        released.wait(lock, [this] { return !holding; });
        // No connection is kept open, so the server stops at once.
        response.set_header("Connection", "close");
        // A wrong path gets 500 and not 404, because 404 has a meaning of its own for the checker:
        // it clears the stored answer.
        if (request.path != kVersionPath) {
          response.status = 500;
          return;
        }
        response.status = answer.status;
        if (!answer.body.empty()) response.set_content(answer.body, "application/json");
      });
};

// One running version against what the service names, and the two flags that must follow.
struct FlagCase {
  const char* name;
  QString running;
  QString latest;
  QString minimum;
  bool hasUpdate;
  bool needsAttention;
};

class UpdateCheckerFlags : public UpdateCheckerTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(UpdateCheckerFlags, FollowTheRunningVersion) {
  const FlagCase& row = GetParam();
  answerWith(versions(row.latest, row.minimum));
  const auto checker = checkerRunning(row.running);
  await(checker->check({}));
  // Both flags are also false without any answer, so the rows that expect false prove something
  // only once an answer is stored.
  ASSERT_TRUE(checker->info().has_value());
  EXPECT_EQ(checker->hasUpdate(), row.hasUpdate);
  EXPECT_EQ(checker->needsAttention(), row.needsAttention);
}

// The versions are compared by semantic versioning. 1.10.0 is above 1.9.0, although as text it
// would sort below it; 1.5.0-beta.2 comes before 1.5.0 and so is below that minimum; build
// metadata such as +77 does not count. A running version that cannot be parsed, here 1.4 without
// its third number, raises neither flag, even with 2.0.0 on offer.
INSTANTIATE_TEST_SUITE_P(
    Versions, UpdateCheckerFlags,
    ::testing::Values(FlagCase{"EqualToLatestAndMinimum", "1.4.0", "1.4.0", "1.4.0", false, false},
                      FlagCase{"BelowLatestOnly", "1.4.0", "1.5.0", "1.0.0", true, false},
                      FlagCase{"BelowMinimum", "1.4.0", "2.0.0", "1.5.0", true, true},
                      FlagCase{"AboveLatest", "2.0.0", "1.5.0", "1.0.0", false, false},
                      FlagCase{"PreReleaseOfTheMinimum", "1.5.0-beta.2", "1.5.0", "1.5.0", true, true},
                      FlagCase{"NumbersNotTexts", "1.10.0", "1.9.0", "1.2.0", false, false},
                      FlagCase{"UnparsableRunningVersion", "1.4", "2.0.0", "1.5.0", false, false},
                      FlagCase{"RunningVersionWithBuildMetadata", "1.5.0+77", "1.5.0", "1.5.0", false, false}),
    [](const ::testing::TestParamInfo<FlagCase>& info) { return info.param.name; });

TEST_F(UpdateCheckerTest, BothFlagsAreFalseBeforeTheFirstAnswer) {
  const auto checker = checkerRunning("1.0.0");
  EXPECT_FALSE(checker->info().has_value());
  EXPECT_FALSE(checker->hasUpdate());
  EXPECT_FALSE(checker->needsAttention());
}

TEST_F(UpdateCheckerTest, DismissalHoldsUntilTheServiceNamesAnotherMinimum) {
  answerWith(versions("2.0.0", "1.5.0"));
  const auto checker = checkerRunning("1.0.0");
  await(checker->check({}));
  ASSERT_TRUE(checker->needsAttention());

  checker->dismissUnsupported();
  EXPECT_FALSE(checker->needsAttention());
  // Dismissing silences the warning only; the update itself is still offered.
  EXPECT_TRUE(checker->hasUpdate());

  // The same minimum, 1.5.0, named again must not bring the warning back. Below, 1.6.0 is a new
  // minimum and does.
  await(checker->check({}));
  EXPECT_FALSE(checker->needsAttention());

  answerWith(versions("2.0.0", "1.6.0"));
  await(checker->check({}));
  EXPECT_TRUE(checker->needsAttention());
}

TEST_F(UpdateCheckerTest, DismissingWithoutAnswerForgetsTheDismissal) {
  answerWith(versions("2.0.0", "1.5.0"));
  const auto checker = checkerRunning("1.0.0");
  await(checker->check({}));
  checker->dismissUnsupported();
  answerWith(Answer{404, {}});
  await(checker->check({}));

  // The 404 has cleared the stored answer, so there is no minimum to dismiss. After this call the
  // earlier dismissal of 1.5.0 must not be in force either.
  checker->dismissUnsupported();
  // The same minimum named again is a warning again: nothing was dismissed.
  answerWith(versions("2.0.0", "1.5.0"));
  await(checker->check({}));
  EXPECT_TRUE(checker->needsAttention());
}

TEST_F(UpdateCheckerTest, TellsObserversOfEveryAssignment) {
  answerWith(versions("2.0.0", "1.5.0"));
  const auto checker = checkerRunning("1.0.0");
  int changes = 0;
  QObject::connect(checker.get(), &UpdateChecker::changed, [&changes] { ++changes; });
  await(checker->check({}));
  await(checker->check({}));
  checker->dismissUnsupported();
  answerWith(Answer{503, {}});
  await(checker->check({}));
  // Two checks and one dismissal make three. The second check counts although its answer was the
  // same, and the 503 adds nothing because it assigns nothing.
  EXPECT_EQ(changes, 3);
}

// A download address and whether an update with it may be offered.
struct DownloadCase {
  const char* name;
  QString downloadUrl;
  bool offered;
};

class UpdateCheckerDownloads : public UpdateCheckerTest, public ::testing::WithParamInterface<DownloadCase> {};

// Each answer follows one that offered an update, so a refused one must clear it.
TEST_P(UpdateCheckerDownloads, AreOfferedOnlyOverHttpsFromTheServiceHost) {
  const DownloadCase& row = GetParam();
  const auto checker = checkerRunning("1.0.0");
  answerWith(versions("2.0.0", "1.0.0"));
  await(checker->check({}));
  // Without this, a refused address could pass merely because nothing had been stored before.
  ASSERT_TRUE(checker->hasUpdate());

  answerWith(versions("2.0.0", "1.0.0", row.downloadUrl));
  await(checker->check({}));
  EXPECT_EQ(checker->info().has_value(), row.offered);
  EXPECT_EQ(checker->hasUpdate(), row.offered);
}

// Scheme and host are compared without regard to case, and the port is left out, so 8443 on the
// same host passes. Another host, plain http, user information before the host, or no host at all
// makes the whole answer count as none: the info is cleared, not just the address.
INSTANTIATE_TEST_SUITE_P(
    Urls, UpdateCheckerDownloads,
    ::testing::Values(DownloadCase{"HttpsOnTheServiceHost", kServiceDownload, true},
                      DownloadCase{"HttpsOnAnotherPortOfTheServiceHost", "https://127.0.0.1:8443/d", true},
                      DownloadCase{"SchemeAndHostInCapitals", "HTTPS://127.0.0.1/d", true},
                      DownloadCase{"HttpsOnAnotherHost", "https://downloads.example.com/d", false},
                      DownloadCase{"PlainHttpOnTheServiceHost", "http://127.0.0.1/d", false},
                      DownloadCase{"PlainHttpOnAnotherHost", "http://downloads.example.com/d", false},
                      DownloadCase{"UserInformation", "https://user@127.0.0.1/d", false},
                      DownloadCase{"NoHost", "https:///d", false}),
    [](const ::testing::TestParamInfo<DownloadCase>& info) { return info.param.name; });

TEST_F(UpdateCheckerTest, NotFoundClearsTheAnswer) {
  const auto checker = checkerRunning("1.0.0");
  answerWith(versions("2.0.0", "1.5.0"));
  await(checker->check({}));
  answerWith(Answer{404, {}});
  await(checker->check({}));
  // Unlike the failures below, a 404 is taken as the service's word that it has no version to
  // name, so the old answer goes.
  EXPECT_FALSE(checker->info().has_value());
  EXPECT_FALSE(checker->needsAttention());
}

// An answer that the checker cannot use and that must leave the earlier one in place.
struct FailureCase {
  const char* name;
  Answer answer;
};

class UpdateCheckerFailures : public UpdateCheckerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UpdateCheckerFailures, KeepTheLastUsableAnswer) {
  const auto checker = checkerRunning("1.0.0");
  answerWith(versions("2.0.0", "1.5.0"));
  await(checker->check({}));
  // Counted from here, after the usable answer has been stored, so that any signal comes from the
  // failed check.
  int changes = 0;
  QObject::connect(checker.get(), &UpdateChecker::changed, [&changes] { ++changes; });

  answerWith(GetParam().answer);
  await(checker->check({}));
  EXPECT_EQ(changes, 0);
  ASSERT_TRUE(checker->info().has_value());
  EXPECT_EQ(checker->info()->latestVersion, "2.0.0");
  EXPECT_TRUE(checker->needsAttention());
}

INSTANTIATE_TEST_SUITE_P(Answers, UpdateCheckerFailures,
                         ::testing::Values(FailureCase{"ServiceUnavailable", Answer{503, {}}},
                                           FailureCase{"Unauthorized", Answer{401, {}}},
                                           FailureCase{"NotJson", Answer{200, "<html>"}},
                                           FailureCase{"LatestBelowMinimum", versions("1.5.0", "2.0.0")},
                                           FailureCase{"UnparsableLatest", versions("2.0", "1.5.0")}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(UpdateCheckerTest, TransportFailureKeepsTheLastUsableAnswer) {
  const auto checker = checkerRunning("1.0.0");
  answerWith(versions("2.0.0", "1.5.0"));
  await(checker->check({}));
  server.reset();  // nothing listens on the port any more

  await(checker->check({}));
  EXPECT_TRUE(checker->needsAttention());
}

TEST_F(UpdateCheckerTest, DownloadOpensThePageOnlyWithAnUpdate) {
  answerWith(versions("1.4.0", "1.0.0"));
  const auto current = checkerRunning("1.4.0");
  await(current->check({}));
  current->downloadUpdate();
  EXPECT_TRUE(opened.empty());

  const auto behind = checkerRunning("1.3.0");
  // No check has run yet for this checker, so it knows of no update and has no address to open.
  behind->downloadUpdate();
  EXPECT_TRUE(opened.empty());
  await(behind->check({}));
  behind->downloadUpdate();
  // Exactly one entry: the two earlier calls must have left nothing behind.
  EXPECT_EQ(opened, std::vector<QUrl>{QUrl(kServiceDownload)});
}

TEST_F(UpdateCheckerTest, StartsOneTaskWhoseFirstCheckRunsAtOnce) {
  answerWith(versions("2.0.0", "1.5.0"));
  const auto checker = checkerRunning("1.0.0");
  startAndSettle(*checker);
  // A second start() while the task runs must not begin another. A second task would show up as a
  // second request or a second sleeper, and settle() gives it the time to do so.
  checker->start();
  settle();
  EXPECT_EQ(requestCount(), 1u);
  EXPECT_EQ(clock.sleeperCount(), 1u);
  EXPECT_TRUE(checker->needsAttention());
}

TEST_F(UpdateCheckerTest, ChecksAgainSixHoursAfterTheLastCheckFinished) {
  answerWith(versions("2.0.0", "1.5.0"));
  holdAnswers();
  const auto checker = checkerRunning("1.0.0");
  checker->start();
  ASSERT_TRUE(runUntil([&] { return requestCount() == 1; }));
  // If the six hours ran from the start of a check, this step would already use them up and the
  // next request would come too early.
  clock.advance(kSixHours);  // the check is still running: no wait has begun
  release();
  ASSERT_TRUE(runUntil([&] { return clock.sleeperCount() == 1; }));

  clock.advance(kSixHours - 1);
  EXPECT_EQ(requestCount(), 1u);
  // The request count alone could lag behind, since a request needs the event loop to get out. The
  // sleeper still being there shows that the wait itself has one second to go.
  EXPECT_EQ(clock.sleeperCount(), 1u);
  clock.advance(1);
  // The second sleeper shows that the cycle goes on after the second check.
  EXPECT_TRUE(runUntil([&] { return requestCount() == 2 && clock.sleeperCount() == 1; }));
}

TEST_F(UpdateCheckerTest, FailedCheckIsNotRetriedSooner) {
  answerWith(Answer{503, {}});
  const auto checker = checkerRunning("1.0.0");
  // The failed check also ends in a sleep on the clock, and one second before six hours that sleep
  // is still all that has happened.
  startAndSettle(*checker);
  clock.advance(kSixHours - 1);
  EXPECT_EQ(requestCount(), 1u);
}

TEST_F(UpdateCheckerTest, StopEndsTheTaskAndStartBeginsAnew) {
  answerWith(versions("2.0.0", "1.5.0"));
  const auto checker = checkerRunning("1.0.0");
  startAndSettle(*checker);
  checker->stop();
  // stop() only asks the task to end; the sleeper leaves once the event loop has delivered the
  // cancellation. Advancing the clock before that could wake the task.
  ASSERT_TRUE(runUntil([&] { return clock.sleeperCount() == 0; }));
  clock.advance(kSixHours);
  EXPECT_EQ(requestCount(), 1u);

  startAndSettle(*checker);
  // The new task checks at once and does not wait out what was left of the old six hours.
  EXPECT_EQ(requestCount(), 2u);
}

TEST_F(UpdateCheckerTest, StopDuringACheckKeepsTheAnswer) {
  const auto checker = checkerRunning("1.0.0");
  answerWith(versions("2.0.0", "1.5.0"));
  await(checker->check({}));
  answerWith(Answer{404, {}});
  holdAnswers();
  checker->start();
  // The first request was the check awaited above, so the second belongs to the task and is now
  // held by the server.
  ASSERT_TRUE(runUntil([&] { return requestCount() == 2; }));
  checker->stop();
  release();
  settle();
  // The held answer is a 404, which would have cleared the info if the stopped check had still
  // taken it in.
  EXPECT_TRUE(checker->info().has_value());
  EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST_F(UpdateCheckerTest, CheckerMayGoWhileItsCheckRuns) {
  answerWith(versions("2.0.0", "1.5.0"));
  holdAnswers();
  auto checker = checkerRunning("1.0.0");
  checker->start();
  ASSERT_TRUE(runUntil([&] { return requestCount() == 1; }));
  // Destroys the checker while its request is held. The answer released next arrives with no
  // checker left, and the task must end without using it or starting another wait.
  checker.reset();
  release();
  settle();
  EXPECT_EQ(clock.sleeperCount(), 0u);
}

}  // namespace
}  // namespace sendora
