#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "ClientTestSupport.h"
#include "harness/HostileServer.h"
#include "support/Cancelled.h"

namespace sendora {
namespace {

using namespace std::chrono_literals;
using testing::agentErrorOf;
using testing::await;
using testing::clientFor;
using testing::HostileServer;
using testing::kTestToken;
using testing::proxiesOf;
using testing::TestServer;
using testing::transportErrorOf;

// Sends a little of the answer, then holds the rest back until the test ends.
TestServer::Handler stallingAfterAFewBytes(TestServer& server) {
  return [&server](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/json", [&server](std::size_t offset, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("{\"jobId\":", 9);
      server.waitUntilReleased();
      return false;
    });
  };
}

// The server's handler refers to the server, which exists only once built.
struct StallingServer {
  TestServer* self = nullptr;
  TestServer server{[this](const httplib::Request& request, httplib::Response& response) {
    stallingAfterAFewBytes (*self)(request, response);
  }};
  StallingServer() : self(&server) {}
};

TEST(ClientTransport, StopInTheMiddleOfAResponseCancels) {
  StallingServer stalling;
  const AgentClient client = clientFor(stalling.server);
  std::stop_source stop;
  QTimer::singleShot(100ms, [&] { stop.request_stop(); });
  EXPECT_THROW(await(client.forDevice(kTestToken).nextJob(stop.get_token())), Cancelled);
}

TEST(ClientTransport, AServerThatStopsSendingTripsTheIdleTimeout) {
  StallingServer stalling;
  const AgentClient client = clientFor(stalling.server, NetworkSessionSettings{200ms, 10s, {}, {}});
  EXPECT_EQ(transportErrorOf([&] { await(client.forDevice(kTestToken).nextJob({})); }), QNetworkReply::TimeoutError);
}

TEST(ClientTransport, ATrickleThatOutlastsTheTransferLimitFails) {
  TestServer server([](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/json", [](std::size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(20ms);
      return sink.write(" ", 1);
    });
  });
  const AgentClient client = clientFor(server, NetworkSessionSettings{10s, 300ms, {}, {}});
  EXPECT_EQ(transportErrorOf([&] { await(client.forDevice(kTestToken).nextJob({})); }), QNetworkReply::TimeoutError);
}

TEST(ClientTransport, ARefusedConnectionIsATransportError) {
  int port = 0;
  {
    port = TestServer([](const httplib::Request&, httplib::Response&) {}).port();
  }
  const AgentClient client(AgentClient::serverURL("http://127.0.0.1:" + QString::number(port)), nullptr, "1.0.0");
  EXPECT_EQ(transportErrorOf([&] { await(client.appVersionInfo({})); }), QNetworkReply::ConnectionRefusedError);
}

// Passes every transfer to the real session and then stops the caller, as
// if the stop had come in just after the answer.
class StoppingAfterTheAnswer : public HttpSession {
 public:
  StoppingAfterTheAnswer(std::shared_ptr<HttpSession> session, std::stop_source stop)
      : session_(std::move(session)), stop_(std::move(stop)) {}

  QCoro::Task<HttpResponse> perform(HttpRequest request, std::stop_token token) override {
    HttpResponse response = co_await session_->perform(std::move(request), token);
    stop_.request_stop();
    co_return response;
  }

 private:
  std::shared_ptr<HttpSession> session_;
  std::stop_source stop_;
};

TEST(ClientTransport, StopAfterTheAnswerStillCancels) {
  TestServer server([](const httplib::Request&, httplib::Response& response) { response.status = 204; });
  std::stop_source stop;
  const auto session = std::make_shared<StoppingAfterTheAnswer>(std::make_shared<NetworkSession>(), stop);
  const AgentClient client(AgentClient::serverURL(server.origin()), session, "1.0.0");
  EXPECT_THROW(await(client.forDevice(kTestToken).nextJob(stop.get_token())), Cancelled);
  EXPECT_EQ(server.requests().size(), 1u);
}

// This process's resident memory in KiB.
qint64 residentKiB() {
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toLongLong();
  }
  return 0;
}

// How far resident memory rose above its level at the start while `work`
// ran, in KiB, looked at every few milliseconds.
qint64 memoryRiseDuring(const std::function<void()>& work) {
  const qint64 start = residentKiB();
  qint64 peak = start;
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&peak] { peak = std::max(peak, residentKiB()); });
  sampler.start(10);
  work();
  return std::max(peak, residentKiB()) - start;
}

// How a request to a hostile service ends.
enum class Ending {
  // At once, as an answer the client refuses.
  refused,
  // At once, with the status alone: nobody reads the body.
  statusTaken,
};

struct HostileCase {
  const char* name;
  HostileServer::Answer answer;
  std::function<void(const AgentClient&)> ask;
  Ending ending;
};

void askForAJob(const AgentClient& client) { await(client.forDevice(kTestToken).nextJob({})); }
void reportAStatus(const AgentClient& client) {
  await(client.forDevice(kTestToken).status(7, JobState::done, std::nullopt, {}));
}
void sendAHeartbeat(const AgentClient& client) { await(client.forDevice(kTestToken).heartbeat({})); }

// Services that never stop answering: each request ends at a limit of size
// (the head's, on a direct connection as through a proxy, or the body's)
// with memory that stays flat, and the next request fares the same, so a
// loop goes on. The transfer limit is long, so that ending well within it
// shows that a limit of size fired however busy the machine is.
TEST(ClientTransport, AnswersThatNeverEndAreBoundedInTimeAndMemory) {
  constexpr auto kLongTransferLimit = 10s;
#ifdef __SANITIZE_ADDRESS__
  // AddressSanitizer holds freed memory in quarantine before it reuses it.
  constexpr qint64 kMemoryAllowanceKiB = 24 * 1024;
#else
  constexpr qint64 kMemoryAllowanceKiB = 8 * 1024;
#endif
  const std::vector<HostileCase> cases{
      {"endless headers", HostileServer::Answer::endlessHeaders, askForAJob, Ending::refused},
      {"an endless header line", HostileServer::Answer::endlessHeaderLine, askForAJob, Ending::refused},
      {"an endless status line", HostileServer::Answer::endlessStatusLine, askForAJob, Ending::refused},
      {"an endless JSON body", HostileServer::Answer::endlessBody, askForAJob, Ending::refused},
      {"an endless body nobody reads", HostileServer::Answer::endlessBody, reportAStatus, Ending::statusTaken},
      {"an endless heartbeat answer", HostileServer::Answer::endlessBody, sendAHeartbeat, Ending::statusTaken},
      {"a head past 64 KiB", HostileServer::Answer::largeHeadThenEndlessBody, reportAStatus, Ending::refused},
  };
  for (const HostileCase& row : cases) {
    HostileServer server(row.answer);
    const AgentClient client =
        AgentClient(AgentClient::serverURL(server.origin()),
                    std::make_shared<NetworkSession>(NetworkSessionSettings{10s, kLongTransferLimit, {}, {}}),
                    testing::kTestAppVersion);
    for (int attempt = 0; attempt < 2; ++attempt) {
      QElapsedTimer elapsed;
      elapsed.start();
      std::optional<QNetworkReply::NetworkError> transport;
      std::optional<AgentError> refused;
      const qint64 rise = memoryRiseDuring(
          [&] { transport = transportErrorOf([&] { refused = agentErrorOf([&] { row.ask(client); }); }); });
      EXPECT_EQ(transport, std::nullopt) << row.name;
      EXPECT_EQ(refused, row.ending == Ending::refused ? std::optional(AgentError::invalidResponse()) : std::nullopt)
          << row.name;
      EXPECT_LT(elapsed.elapsed(), kLongTransferLimit / 2 / 1ms) << row.name;
      EXPECT_LT(rise, kMemoryAllowanceKiB) << row.name;
    }
    // Each answer's connection was dropped, not left to the server.
    const QDeadlineTimer deadline(5000);
    while (server.droppedConnections() < 2 && !deadline.hasExpired()) QThread::msleep(10);
    EXPECT_GE(server.droppedConnections(), 2) << row.name;
  }
}

}  // namespace
}  // namespace sendora
