/*
 * Injects faults through the admin API and checks how the service then answers agent requests. A
 * fault names a kind, a path prefix and optionally a count; matching requests use it up, after
 * which normal answers return. Tests therefore link devices and queue jobs before injecting, so
 * that the setup requests do not consume the fault. Many end with one more request to show that
 * the fault is spent.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <thread>

#include "DevServerFixture.h"

namespace devserver::testing {
namespace {

using Clock = std::chrono::steady_clock;

class DevServerFault : public DevServerFixture {
 protected:
  // Goes through admin(), which fails the test unless the service accepts the fault. Faults meant
  // to be refused are posted directly instead.
  void inject(const QJsonObject& fault) const { admin("/admin/faults", QJsonDocument(fault).toJson().toStdString()); }

  // A plain request that answers 200 at once for a linked device, so any other outcome comes from
  // the fault. The result is empty when the connection breaks, so check it before reading a
  // status.
  httplib::Result heartbeat(const Linked& device) const {
    return agent("POST", "/agent/heartbeat", std::nullopt, device.token);
  }
};

TEST_F(DevServerFault, StatusFaultAnswersNextRequestsWithRetryAfter) {
  const Linked device = linkDevice();
  // The prefix is matched as text, not by whole path segments: "/agent/heart" covers
  // "/agent/heartbeat". With a count of 2, attempts 0 and 1 get 503 and the third request gets
  // 200.
  inject(QJsonObject{
      {"kind", "status"}, {"prefix", "/agent/heart"}, {"count", 2}, {"status", 503}, {"retryAfter", "1.5"}});
  for (int attempt = 0; attempt < 2; ++attempt) {
    const httplib::Result result = heartbeat(device);
    EXPECT_EQ(result->status, 503);
    EXPECT_EQ(result->get_header_value("Retry-After"), "1.5");
  }
  EXPECT_EQ(heartbeat(device)->status, 200);
}

TEST_F(DevServerFault, StatusFaultWithoutRetryAfterSendsNone) {
  // Without a count the fault applies once, so the second startLink() below succeeds.
  inject(QJsonObject{{"kind", "status"}, {"prefix", "/agent/link/"}, {"status", 401}});
  const httplib::Result result = startLink();
  EXPECT_EQ(result->status, 401);
  EXPECT_FALSE(result->has_header("Retry-After"));
  EXPECT_EQ(startLink()->status, 200);
}

TEST_F(DevServerFault, DelayFaultHoldsTheAnswer) {
  const Linked device = linkDevice();
  inject(QJsonObject{{"kind", "delay"}, {"prefix", "/agent/heartbeat"}, {"seconds", 0.3}});
  const auto started = Clock::now();
  EXPECT_EQ(heartbeat(device)->status, 200);
  // The delay is 300 ms; the bound of 280 ms leaves a little room for timer differences.
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(280));
}

// A body on a 204 would be read by a client reusing the connection as the
// start of its next answer.
TEST_F(DevServerFault, NoContentFaultKeepsTheConnectionUsable) {
  const Linked device = linkDevice();
  inject(QJsonObject{{"kind", "status"}, {"prefix", "/agent/jobs/next"}, {"status", 204}});
  // One client is kept for both requests so that they can share a connection. agent() would create
  // a new client for each call and hide a stray body.
  httplib::Client http = client();
  http.set_keep_alive(true);
  const httplib::Headers headers{{"X-Sendora-App-Version", kAppVersion}, {"Authorization", "Bearer " + device.token}};
  const httplib::Result faulted = http.Get("/agent/jobs/next?wait=0", headers);
  ASSERT_TRUE(faulted);
  EXPECT_EQ(faulted->status, 204);
  const std::string length = faulted->get_header_value("Content-Length");
  EXPECT_TRUE(length.empty() || length == "0") << length;
  // If the 204 had left bytes on the connection, this answer would be misread.
  const httplib::Result next = http.Post("/agent/heartbeat", headers, "", "application/json");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

// Stopping must not wait out an injected delay.
TEST_F(DevServerFault, StopDoesNotWaitForADelay) {
  const Linked device = linkDevice();
  inject(QJsonObject{{"kind", "delay"}, {"prefix", "/agent/heartbeat"}, {"seconds", 120}});
  // The heartbeat runs on its own thread because it blocks in the delay. The loop after it waits
  // until the fault leaves the list, which shows that the request has taken it, so stop() does not
  // run too early.
  std::thread delayed([&] { heartbeat(device); });
  while (state().value("faults").toArray().size() != 0) std::this_thread::yield();
  const auto started = Clock::now();
  // Stop comes before the join, since it has to cut the delay short. The limit of 60 seconds is
  // half the injected 120, so waiting out the delay would fail.
  server_->stop();
  delayed.join();
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(60));
}

TEST_F(DevServerFault, RedirectFaultAnswersWithLocation) {
  const Linked device = linkDevice();
  // This prefix also covers the linking requests, so injecting it before linkDevice() would spend
  // it there.
  inject(QJsonObject{{"kind", "redirect"}, {"prefix", "/agent/"}, {"location", "https://elsewhere.example/x"}});
  const httplib::Result result = heartbeat(device);
  EXPECT_EQ(result->status, 302);
  EXPECT_EQ(result->get_header_value("Location"), "https://elsewhere.example/x");
  EXPECT_EQ(heartbeat(device)->status, 200);
}

TEST_F(DevServerFault, MediaTypeFaultChangesOnlyDocuments) {
  const Linked device = linkDevice();
  const qint64 jobId = enqueue(device.deviceId);
  inject(QJsonObject{{"kind", "mediaType"}, {"prefix", "/agent/jobs/"}, {"mediaType", "application/octet-stream"}});
  // The poll matches the prefix too, but its answer is no document, so it must leave the fault
  // unspent for the request below.
  EXPECT_EQ(agent("GET", "/agent/jobs/next?wait=0", std::nullopt, device.token)->status, 200);
  const std::string path = "/agent/jobs/" + std::to_string(jobId) + "/document";
  EXPECT_EQ(agent("GET", path, std::nullopt, device.token)->get_header_value("Content-Type"),
            "application/octet-stream");
  EXPECT_EQ(agent("GET", path, std::nullopt, device.token)->get_header_value("Content-Type"), "application/pdf");
}

TEST_F(DevServerFault, ResetFaultEndsTheConnectionWithoutAnAnswer) {
  const Linked device = linkDevice();
  inject(QJsonObject{{"kind", "reset"}, {"prefix", "/agent/heartbeat"}, {"count", 2}});
  for (int attempt = 0; attempt < 2; ++attempt) {
    const httplib::Result result = heartbeat(device);
    // No HTTP answer arrives at all, so the result holds an error and no status.
    EXPECT_FALSE(result);
    EXPECT_NE(result.error(), httplib::Error::Success);
  }
  EXPECT_EQ(heartbeat(device)->status, 200);
}

// A job left waiting must survive a faulted poll: the fault answers before
// the queue is looked at.
TEST_F(DevServerFault, MalformedJsonFaultAnswersOkWithABrokenBodyAndKeepsTheJob) {
  const Linked device = linkDevice();
  const qint64 jobId = enqueue(device.deviceId);
  inject(QJsonObject{{"kind", "malformedJson"}, {"prefix", "/agent/jobs/next"}});
  const httplib::Result faulted = agent("GET", "/agent/jobs/next?wait=0", std::nullopt, device.token);
  ASSERT_TRUE(faulted);
  EXPECT_EQ(faulted->status, 200);
  EXPECT_EQ(faulted->get_header_value("Content-Type"), "application/json");
  // The body must fail to parse although the status and content type look normal.
  QJsonParseError error{};
  QJsonDocument::fromJson(QByteArray::fromStdString(faulted->body), &error);
  EXPECT_NE(error.error, QJsonParseError::NoError);
  // The second poll still gets the job, so the faulted one did not mark it as delivered.
  EXPECT_EQ(json(agent("GET", "/agent/jobs/next?wait=0", std::nullopt, device.token)).value("jobId").toInteger(),
            jobId);
}

TEST_F(DevServerFault, AdminApiIsNeverFaultedAndFaultsCanBeCleared) {
  const Linked device = linkDevice();
  // The prefix "/" would match admin paths as well, and 100 is far more than the requests made
  // here, so only an exemption lets the next two calls through.
  inject(QJsonObject{{"kind", "status"}, {"prefix", "/"}, {"count", 100}, {"status", 500}});
  EXPECT_EQ(state().value("faults").toArray().size(), 1);
  EXPECT_EQ(client().Delete("/admin/faults")->status, 200);
  EXPECT_EQ(heartbeat(device)->status, 200);
}

TEST_F(DevServerFault, MalformedFaultsAreRefused) {
  // Covers an unknown kind, status codes 99 and 100, a line break that would begin another header,
  // a redirect without a location, a negative delay and a prefix without its leading slash.
  for (const QJsonObject& fault :
       {QJsonObject{{"kind", "explode"}, {"prefix", "/"}},
        QJsonObject{{"kind", "status"}, {"prefix", "/"}, {"status", 99}},
        QJsonObject{{"kind", "status"}, {"prefix", "/"}, {"status", 100}},
        QJsonObject{{"kind", "status"}, {"prefix", "/"}, {"status", 503}, {"retryAfter", "1\r\nX-Evil: 1"}},
        QJsonObject{{"kind", "redirect"}, {"prefix", "/"}},
        QJsonObject{{"kind", "delay"}, {"prefix", "/"}, {"seconds", -1}},
        QJsonObject{{"kind", "status"}, {"prefix", "agent"}, {"status", 500}}}) {
    const httplib::Result result =
        client().Post("/admin/faults", QJsonDocument(fault).toJson().toStdString(), "application/json");
    EXPECT_EQ(result->status, 400) << QJsonDocument(fault).toJson().toStdString();
  }
  // A refused fault must not stay in the list, where it could still affect later requests.
  EXPECT_TRUE(state().value("faults").toArray().isEmpty());
}

}  // namespace
}  // namespace devserver::testing
