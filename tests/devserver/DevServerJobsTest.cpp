/*
 * Checks how jobs travel from the queue to a device: long polling, delivery, redelivery, documents
 * and status reports. Tests that need a poll to stay open call holdLong() first, then link a
 * device and run next() on other threads through nextLater(). An admin action such as enqueue,
 * redeliver or revoke then ends the poll, and time limits tell a prompt answer from an expired
 * hold.
 */
#include <QJsonArray>
#include <QJsonObject>
#include <future>
#include <set>
#include <thread>

#include "DevServerFixture.h"

namespace devserver::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class DevServerJobs : public DevServerFixture {
 protected:
  // The default wait is longer than the fixture's 300 ms cap, so the service's own limit decides
  // when an empty poll ends. A wait of 0 asks for an immediate answer.
  httplib::Result next(const Linked& device, int wait = 25) const {
    return agent("GET", "/agent/jobs/next?wait=" + std::to_string(wait), std::nullopt, device.token);
  }

  std::future<httplib::Result> nextLater(const Linked& device) const {
    // The device is copied so that the thread does not depend on the caller's variable. A future
    // from std::async blocks in its destructor until the call returns, so a poll left open delays
    // the end of the test.
    return std::async(std::launch::async, [this, device] { return next(device); });
  }

  // Restarts the service, so it must run before linkDevice(); a token obtained earlier belongs to
  // the old server.
  void holdLong() {
    DevServerOptions options = shortOptions();
    options.maxHold = std::chrono::seconds(20);
    restart(options);
  }
};

TEST_F(DevServerJobs, HandsOutWaitingJobAtOnceWithItsDocumentUrl) {
  const Linked device = linkDevice();
  const qint64 jobId = enqueue(device.deviceId);
  const httplib::Result result = next(device);
  EXPECT_EQ(result->status, 200);
  // The document URL is absolute and built from the server's origin, which includes the port
  // chosen at start.
  EXPECT_EQ(json(result), (QJsonObject{{"jobId", jobId},
                                       {"printerName", "Office"},
                                       {"title", "Report"},
                                       {"copies", 2},
                                       {"documentUrl", QString::fromStdString(server_->origin() + "/agent/jobs/" +
                                                                              std::to_string(jobId) + "/document")}}));
}

TEST_F(DevServerJobs, AnswersNoContentAfterTheHold) {
  const Linked device = linkDevice();
  const auto started = Clock::now();
  const httplib::Result result = next(device);
  EXPECT_EQ(result->status, 204);
  EXPECT_TRUE(result->body.empty());
  // The hold is 300 ms, so 250 ms is a lower bound with some slack. The same figure serves below
  // as the upper bound for a poll that must not be held.
  EXPECT_GE(Clock::now() - started, milliseconds(250));

  const auto immediate = Clock::now();
  EXPECT_EQ(next(device, 0)->status, 204);
  EXPECT_LT(Clock::now() - immediate, milliseconds(250));
}

TEST_F(DevServerJobs, JobEnqueuedDuringHoldIsDeliveredAtOnce) {
  holdLong();
  const Linked device = linkDevice();
  auto held = nextLater(device);
  // Still having no answer after 200 ms shows that the poll is being held before the job exists.
  EXPECT_EQ(held.wait_for(milliseconds(200)), std::future_status::timeout);
  const qint64 jobId = enqueue(device.deviceId);
  // Five seconds is far below the 20-second hold, so an answer within it was caused by the new job
  // and not by expiry.
  ASSERT_EQ(held.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(json(held.get()).value("jobId").toInteger(), jobId);
}

TEST_F(DevServerJobs, EachJobIsDeliveredOnceToItsOwnDevice) {
  holdLong();
  const Linked device = linkDevice();
  const Linked other = linkDevice(QStringLiteral("Other"));
  std::vector<std::future<httplib::Result>> polls;
  // Four polls compete for two jobs, so two of them must stay open.
  for (int index = 0; index < 4; ++index) polls.push_back(nextLater(device));
  // Gives the polls time to reach the service before the jobs are queued.
  std::this_thread::sleep_for(milliseconds(100));
  // Queued first, so a service that ignored the owner would hand this job to one of the waiting
  // polls.
  const qint64 othersJob = enqueue(other.deviceId);
  const qint64 first = enqueue(device.deviceId);
  const qint64 second = enqueue(device.deviceId);

  std::set<qint64> delivered;
  std::vector<std::future<httplib::Result>> stillHeld;
  for (auto& poll : polls) {
    if (poll.wait_for(milliseconds(500)) == std::future_status::ready) {
      delivered.insert(json(poll.get()).value("jobId").toInteger());
    } else {
      stillHeld.push_back(std::move(poll));
    }
  }
  // Which poll gets which job is not fixed, so the ids are compared as a set.
  EXPECT_EQ(delivered, (std::set<qint64>{first, second}));
  // The other device's job was left alone by the four polls and is handed out once, to its owner.
  EXPECT_EQ(json(next(other, 0)).value("jobId").toInteger(), othersJob);
  EXPECT_EQ(next(other, 0)->status, 204);

  server_->stop();  // answers the polls still held
  // Stopping answers a held poll with a normal 204 instead of dropping its connection.
  for (auto& poll : stillHeld) EXPECT_EQ(poll.get()->status, 204);
}

TEST_F(DevServerJobs, RevokingDeviceEndsItsHeldPollWithUnauthorized) {
  holdLong();
  const Linked device = linkDevice();
  auto held = nextLater(device);
  std::this_thread::sleep_for(milliseconds(100));
  admin("/admin/devices/" + device.deviceId + "/revoke");
  // The revocation has to wake the poll; otherwise it would stay open for the rest of the
  // 20-second hold.
  ASSERT_EQ(held.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(held.get()->status, 401);
}

TEST_F(DevServerJobs, RedeliveredJobIsHandedOutOnceMoreWithItsHistoryKept) {
  const Linked device = linkDevice();
  const qint64 jobId = enqueue(device.deviceId);
  ASSERT_EQ(json(next(device, 0)).value("jobId").toInteger(), jobId);
  const std::string status = "/agent/jobs/" + std::to_string(jobId) + "/status";
  // Reporting the job as done gives it a history of one status, which the last check expects to
  // find again after redelivery.
  EXPECT_EQ(agent("POST", status, QJsonObject{{"state", "done"}}, device.token)->status, 200);

  admin("/admin/jobs/" + std::to_string(jobId) + "/redeliver");
  const QJsonObject redelivered = json(next(device, 0));
  EXPECT_EQ(redelivered.value("jobId").toInteger(), jobId);
  EXPECT_EQ(redelivered.value("title").toString(), QStringLiteral("Report"));
  // One redelivery allows one more handout, so the queue is empty again.
  EXPECT_EQ(next(device, 0)->status, 204);
  const QJsonObject job = state().value("jobs").toArray().at(0).toObject();
  EXPECT_TRUE(job.value("delivered").toBool());
  EXPECT_EQ(job.value("statuses").toArray().size(), 1);
}

TEST_F(DevServerJobs, RedeliveryWakesTheHeldPoll) {
  holdLong();
  const Linked device = linkDevice();
  const qint64 jobId = enqueue(device.deviceId);
  // Takes the job first, so the poll that follows finds nothing waiting and is held.
  ASSERT_EQ(next(device, 0)->status, 200);
  auto held = nextLater(device);
  EXPECT_EQ(held.wait_for(milliseconds(200)), std::future_status::timeout);
  admin("/admin/jobs/" + std::to_string(jobId) + "/redeliver");
  ASSERT_EQ(held.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(json(held.get()).value("jobId").toInteger(), jobId);
}

TEST_F(DevServerJobs, RedeliveringAnUnknownJobIsNotFound) {
  linkDevice();
  // The first id is a plausible number that no job has; the second is too large for a 64-bit
  // integer and must get the same 404, not a different error.
  for (const std::string id : {"7", "99999999999999999999999"}) {
    // Posted directly because admin() requires a 200.
    const httplib::Result result = client().Post("/admin/jobs/" + id + "/redeliver", "", "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 404) << id;
  }
}

TEST_F(DevServerJobs, DocumentIsServedAsPdfToTheOwningDeviceOnly) {
  const Linked owner = linkDevice();
  const Linked stranger = linkDevice(QStringLiteral("Stranger"));
  const qint64 jobId = enqueue(owner.deviceId, "%PDF-1.7 body");
  const std::string path = "/agent/jobs/" + std::to_string(jobId) + "/document";

  const httplib::Result served = agent("GET", path, std::nullopt, owner.token);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->get_header_value("Content-Type"), "application/pdf");
  EXPECT_EQ(served->body, "%PDF-1.7 body");
  // The stranger's token is valid, so the answer is 404 and not 401, the same as for a job that
  // does not exist.
  EXPECT_EQ(agent("GET", path, std::nullopt, stranger.token)->status, 404);
  EXPECT_EQ(agent("GET", "/agent/jobs/99/document", std::nullopt, owner.token)->status, 404);
}

TEST_F(DevServerJobs, RecordsEveryStatusReportInOrder) {
  const Linked owner = linkDevice();
  const Linked stranger = linkDevice(QStringLiteral("Stranger"));
  const qint64 jobId = enqueue(owner.deviceId);
  const std::string path = "/agent/jobs/" + std::to_string(jobId) + "/status";
  // The state "printing" comes twice, the second time with a message, to show that a repeated
  // state is recorded as a new entry and not merged.
  const std::vector<QJsonObject> reports{QJsonObject{{"state", "printing"}},
                                         QJsonObject{{"state", "printing"}, {"message", "Waiting — out of paper"}},
                                         QJsonObject{{"state", "done"}}};
  for (const QJsonObject& report : reports) EXPECT_EQ(agent("POST", path, report, owner.token)->status, 200);
  // A report from another device is refused and must not add a fourth entry to the list below.
  EXPECT_EQ(agent("POST", path, QJsonObject{{"state", "failed"}}, stranger.token)->status, 404);

  const QJsonArray statuses = state().value("jobs").toArray().at(0).toObject().value("statuses").toArray();
  // Stops here on a wrong count, since the loop uses the same index to read the three reports.
  ASSERT_EQ(statuses.size(), 3);
  for (qsizetype index = 0; index < statuses.size(); ++index) {
    QJsonObject recorded = statuses.at(index).toObject();
    // The service adds the time itself, so it is checked and taken out before the rest is compared
    // with what was sent.
    EXPECT_TRUE(recorded.take("at").isString());
    EXPECT_EQ(recorded, reports[index]);
  }
}

TEST_F(DevServerJobs, TwentyHeldPollsLeaveOtherRequestsServed) {
  holdLong();
  const Linked device = linkDevice();
  std::vector<std::future<httplib::Result>> polls;
  for (int index = 0; index < 20; ++index) polls.push_back(nextLater(device));
  std::this_thread::sleep_for(milliseconds(200));

  // A burst of other requests at once, all answered while the polls are held.
  std::vector<std::future<int>> others;
  // Twenty more requests arrive while twenty polls are open. If held polls used up all the
  // capacity for serving requests, these would miss the five-second limit.
  for (int index = 0; index < 20; ++index) {
    others.push_back(std::async(std::launch::async, [this, &device] {
      return agent("POST", "/agent/heartbeat", std::nullopt, device.token)->status;
    }));
  }
  for (auto& other : others) {
    ASSERT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(other.get(), 200);
  }
  // A wait of zero only asks whether the poll has finished, so this confirms that all twenty were
  // still held during the burst.
  for (auto& poll : polls) EXPECT_EQ(poll.wait_for(milliseconds(0)), std::future_status::timeout);

  for (int index = 0; index < 20; ++index) enqueue(device.deviceId);
  std::set<qint64> delivered;
  for (auto& poll : polls) {
    ASSERT_EQ(poll.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    delivered.insert(json(poll.get()).value("jobId").toInteger());
  }
  // Twenty distinct ids from twenty polls mean that no job was handed out twice and none was lost.
  EXPECT_EQ(delivered.size(), 20u);
}

}  // namespace
}  // namespace devserver::testing
