#pragma once

#include <gtest/gtest.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "agent/AgentLoop.h"
#include "client/NetworkSession.h"
#include "harness/CupsModel.h"
#include "harness/ScriptedRunner.h"
#include "harness/TestServer.h"
#include "support/VirtualClock.h"

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace sendora::testing {

inline constexpr auto kDeviceToken = "device-token-7f3a";
// What the agents of these tests say once linked, as a desktop start has it.
inline constexpr auto kLinkedNotice = "Linked ✓ — you can close this window. Sendora keeps running in the tray.";
inline constexpr auto kQueue = "Office";
inline constexpr auto kPdf = "%PDF-1.4 test document";

// A service on 127.0.0.1 that gives each request target the answers a test
// scripted for it, in turn, the last one repeating. Unscripted targets get
// what a healthy service answers a linked device.
class ScriptedService {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    std::string type = "application/json";
    std::optional<std::string> retryAfter;
    // Held until the service goes away, like a long poll that never ends.
    bool held = false;
  };

  ScriptedService();

  QString origin() const { return server_.origin(); }
  void answer(const std::string& target, std::vector<Answer> answers);
  // How many requests to `target` it has read, answered or not.
  qsizetype requestsTo(const std::string& target) const;

  static Answer status(int code, std::optional<std::string> retryAfter = std::nullopt);
  static Answer held();
  static Answer json(const std::string& body);
  Answer job(qint64 id, const QString& printer = kQueue) const;
  static Answer document();

 private:
  Answer next(const std::string& target);

  std::mutex mutex_;
  std::map<std::string, std::deque<Answer>> answers_;
  TestServer server_;
};

// The production transport, with every request the agent sends recorded at
// the virtual time it left and a count of the transfers still open.
class RecordingSession : public HttpSession {
 public:
  struct Sent {
    double time;
    QByteArray method;
    QString target;
    QByteArray body;
  };

  explicit RecordingSession(const VirtualClock& clock) : clock_(clock) {}

  QCoro::Task<HttpResponse> perform(HttpRequest request, std::stop_token token) override;

  int openTransfers() const { return open_; }
  std::vector<Sent> sent;

 private:
  const VirtualClock& clock_;
  NetworkSession network_;
  int open_ = 0;
};

using harness::CupsModel;

// The print system of these tests: queues (Office unless told) whose printer
// prints each job the moment lp queues it.
CupsModel scriptedCups(const QStringList& queues = {kQueue});

// The credential store, in memory, with failures on demand.
struct StoredCredentials {
  std::optional<DeviceCredentials> credentials;
  bool loadFails = false;
  bool saveFails = false;
  bool clearFails = false;
  // What every operation throws, if anything: a store that cannot be used at all.
  std::exception_ptr refusal;
  // Runs inside the check whether credentials can be kept.
  std::function<void()> duringCheck;
  int loads = 0;
  int clears = 0;
};

// What the agent and a job run work against: a scripted service on
// 127.0.0.1 reached through the production transport, the scripted print
// system, the ledger in a temporary folder and the virtual clock.
class ScriptedWorld : public ::testing::Test {
 protected:
  static constexpr double kStart = 1000;

  ScriptedWorld();

  // The service's origin as the agent's client holds it.
  QUrl server() const { return AgentClient::serverURL(origin); }
  static QString documentTarget(qint64 id) { return QString("/agent/jobs/%1/document").arg(id); }
  static std::string statusTarget(qint64 id) { return QString("/agent/jobs/%1/status").arg(id).toStdString(); }

  // Runs the event loop until no request is open and nothing moves.
  void settle();
  // Moves time forward in small steps, settling after each.
  void run(double seconds);
  // Settles, then steps time until `done` holds; fails after `limit` seconds.
  // A real pause after each step gives real parts their time.
  void runUntil(const std::function<bool()>& done, double limit = 700,
                std::chrono::milliseconds realPause = std::chrono::milliseconds(0));

  // Requests sent to `target` (path and query).
  std::vector<RecordingSession::Sent> sentTo(const QString& target) const;
  // The virtual times of those requests.
  std::vector<double> timesOf(const QString& target) const;
  // The state and message of each status report of job `id`, as "state: message" or "state".
  QStringList reportsOf(qint64 id) const;
  QString temporaryRoot() const;
  // Entries below the temporary root: documents not yet removed.
  QStringList leftoverDocuments() const;
  QString ledgerFile() const;
  // How many times the print system was asked to cancel a job.
  qsizetype cancellations() const;

  // Checks that nothing runs on: no sleeper, no open transfer, no temporary
  // document, and no request or command when time moves on.
  void expectNothingRunsOn();

  ScriptedService service;
  // Where the agent's client goes; the scripted service unless a test points elsewhere.
  QString origin = service.origin();
  VirtualClock clock{kStart};
  std::shared_ptr<RecordingSession> session = std::make_shared<RecordingSession>(clock);
  CupsModel cups = scriptedCups();
  std::shared_ptr<ScriptedRunner> runner;
  // Local printing for the agent: the scripted print system on the virtual clock.
  PrinterService printing;
  QTemporaryDir temporary;
  std::shared_ptr<PrintedJobStore> ledger;
};

class AgentTest : public ScriptedWorld {
 protected:
  void TearDown() override;

  static DeviceCredentials linkedCredentials();
  // Builds the agent; `linked` stores credentials first.
  AgentLoop& makeAgent(bool linked);
  // Builds a linked agent, starts it and lets its loops take their first steps.
  AgentLoop& startLinked();

  // Every row state job `id` had, in order.
  QStringList rowHistoryOf(qint64 id) const { return rowHistory_.value(id); }

  // Stops the agent and checks that nothing of it runs on.
  void stopAndCheck();

  std::shared_ptr<StoredCredentials> store = std::make_shared<StoredCredentials>();
  QList<QUrl> opened;
  // Whether the browser opens the pages the agent hands it.
  bool browserOpens = true;
  int linkedCalls = 0;
  std::unique_ptr<AgentLoop> agent;

 private:
  QMap<qint64, QStringList> rowHistory_;
};

}  // namespace sendora::testing
