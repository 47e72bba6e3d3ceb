/*
 * Drives a print agent through virtual time against a real local HTTP server and a modelled print
 * system. Requests leave through RecordingSession, which logs and counts them, and ScriptedService
 * answers them from a script kept per target. ScriptedWorld moves the clock in small steps and
 * lets the Qt event loop go quiet after each one, so a test sees a stable state between steps.
 * AgentTest builds the agent on top of this and, when a test ends, stops it and checks that
 * nothing keeps running.
 */
#include "AgentHarness.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <algorithm>
#include <stdexcept>

#include "Await.h"
#include "harness/ScriptedCups.h"

namespace sendora::testing {
namespace {

// A quarter has an exact binary form, so summed steps gather no rounding error and tests can
// compare times with ==.
constexpr double kStep = 0.25;
constexpr qint64 kSettleLimitMs = 10000;
// One pass can queue work for the next, so a single pass without a transfer does not show that the
// agent is idle.
constexpr int kQuietPasses = 5;

// A credential store over the test's in-memory state.
class MemoryStore : public CredentialStore {
 public:
  // The state is shared, so a test can switch failures on and read the counts while the agent owns
  // the store.
  explicit MemoryStore(std::shared_ptr<StoredCredentials> state) : state_(std::move(state)) {}

  std::optional<DeviceCredentials> load() override {
    // Counted before anything can throw, so a failed load counts too.
    ++state_->loads;
    refuseIfTold();
    if (state_->loadFails) throw std::runtime_error("unreadable");
    return state_->credentials;
  }
  void save(const DeviceCredentials& credentials) override {
    refuseIfTold();
    if (state_->saveFails) throw std::runtime_error("unwritable");
    state_->credentials = credentials;
  }
  void clear() override {
    // Also counted first; when either failure below strikes, the credentials stay in place.
    ++state_->clears;
    refuseIfTold();
    if (state_->clearFails) throw std::runtime_error("undeletable");
    state_->credentials.reset();
  }
  void checkWritable() override {
    // The Secret Service's check waits in a nested event loop, where anything may happen.
    if (state_->duringCheck) state_->duringCheck();
    refuseIfTold();
  }
  QString description() const override { return "memory"; }

 private:
  void refuseIfTold() const {
    // Rethrowing the stored pointer keeps the exception's type, so a caller can still catch it by
    // that type.
    if (state_->refusal) std::rethrow_exception(state_->refusal);
  }

  std::shared_ptr<StoredCredentials> state_;
};

}  // namespace

ScriptedService::ScriptedService()
    : server_([this](const httplib::Request& request, httplib::Response& response) {
        // next() has released its lock before a held answer starts to wait, so other requests can
        // still pick up theirs.
        const Answer answer = next(request.target);
        if (answer.held) server_.waitUntilReleased();
        response.status = answer.status;
        if (answer.retryAfter) response.set_header("Retry-After", *answer.retryAfter);
        if (!answer.body.empty()) response.set_content(answer.body, answer.type);
      }) {}

void ScriptedService::answer(const std::string& target, std::vector<Answer> answers) {
  std::lock_guard lock(mutex_);
  // Replaces whatever is left of an earlier script. An empty list brings back the default answer,
  // since next() passes over an empty queue.
  answers_[target] = std::deque<Answer>(answers.begin(), answers.end());
}

qsizetype ScriptedService::requestsTo(const std::string& target) const {
  const std::vector<TestServer::Seen> seen = server_.requests();
  return std::count_if(seen.begin(), seen.end(),
                       [&](const TestServer::Seen& request) { return request.target == target; });
}

ScriptedService::Answer ScriptedService::status(int code, std::optional<std::string> retryAfter) {
  return Answer{code, {}, {}, std::move(retryAfter), false};
}

ScriptedService::Answer ScriptedService::held() { return Answer{204, {}, {}, std::nullopt, true}; }

ScriptedService::Answer ScriptedService::json(const std::string& body) {
  return Answer{200, body, "application/json", std::nullopt, false};
}

ScriptedService::Answer ScriptedService::job(qint64 id, const QString& printer) const {
  const QJsonObject job{{"jobId", id},
                        {"printerName", printer},
                        {"title", QString("Report %1").arg(id)},
                        {"copies", 1},
                        {"documentUrl", origin() + QString("/agent/jobs/%1/document").arg(id)}};
  return json(QJsonDocument(job).toJson(QJsonDocument::Compact).toStdString());
}

ScriptedService::Answer ScriptedService::document() {
  return Answer{200, kPdf, "application/pdf", std::nullopt, false};
}

ScriptedService::Answer ScriptedService::next(const std::string& target) {
  std::lock_guard lock(mutex_);
  const auto scripted = answers_.find(target);
  if (scripted != answers_.end() && !scripted->second.empty()) {
    const Answer answer = scripted->second.front();
    // The last answer is not removed, which makes it repeat: a script of 200, 400 gives 200, 400,
    // 400 and so on.
    if (scripted->second.size() > 1) scripted->second.pop_front();
    return answer;
  }
  // The whole target must match, query included; a poll with another wait value ends as a 404.
  if (target == "/agent/jobs/next?wait=25") return status(204);
  const bool isKnown = target == "/agent/heartbeat" || target == "/agent/printers" ||
                       (target.starts_with("/agent/jobs/") && target.ends_with("/status"));
  return isKnown ? status(200) : status(404);
}

QCoro::Task<HttpResponse> RecordingSession::perform(HttpRequest request, std::stop_token token) {
  QString target = request.url.path(QUrl::FullyEncoded);
  if (request.url.hasQuery()) target += "?" + request.url.query(QUrl::FullyEncoded);
  // Logged before the request is moved away and the transfer begins, so one that later fails or is
  // cancelled is in the log as well.
  sent.push_back(Sent{clock_.now(), request.method, target, request.body.value_or(QByteArray())});
  ++open_;
  // The destructor runs on return, on an exception and when the suspended coroutine is destroyed,
  // so settle() does not wait for a transfer that is gone.
  struct Close {
    int& open;
    ~Close() { --open; }
  } close{open_};
  const HttpResponse response = co_await network_.perform(std::move(request), token);
  co_return response;
}

CupsModel scriptedCups(const QStringList& queues) {
  CupsModel cups(queues);
  cups.newJobs = CupsModel::Queued::printed;
  return cups;
}

ScriptedWorld::ScriptedWorld()
    : runner(harness::runnerAnswering(cups)),
      printing{.runner = runner,
               .now = nowOf(clock),
               .sleep = sleepOf(clock),
               .history = std::make_shared<harness::CupsModelHistory>(cups),
               .giveUp = {}},
      ledger(std::make_shared<PrintedJobStore>(ledgerFile())) {}

void ScriptedWorld::settle() {
  // Measures real time, because the sockets are real and the virtual clock stands still in here.
  QElapsedTimer timer;
  timer.start();
  int quiet = 0;
  while (quiet < kQuietPasses) {
    if (timer.elapsed() > kSettleLimitMs) {
      // Records a failure without throwing, so the test carries on. A held answer whose request is
      // not cancelled ends up here.
      ADD_FAILURE() << "the agent did not settle";
      return;
    }
    if (session->openTransfers() > 0) {
      // An open transfer starts the count again, as its reply may wake tasks that queue more work.
      // The short timer lets the loop sleep instead of spinning.
      quiet = 0;
      QEventLoop wait;
      QTimer::singleShot(1, &wait, &QEventLoop::quit);
      wait.exec();
      continue;
    }
    QCoreApplication::processEvents();
    ++quiet;
  }
}

void ScriptedWorld::run(double seconds) {
  // Time is rounded up to whole steps: run(1) takes four, run(0.3) takes two and moves the clock
  // by 0.5.
  for (double done = 0; done < seconds; done += kStep) {
    clock.advance(kStep);
    settle();
  }
}

void ScriptedWorld::runUntil(const std::function<bool()>& done, double limit, std::chrono::milliseconds realPause) {
  settle();
  // The limit is tested before a step, so time may pass it by one step: with a limit of 1, five
  // steps are taken and the clock has moved 1.25 seconds when the failure is recorded.
  for (double elapsed = 0; !done(); elapsed += kStep) {
    if (elapsed > limit) {
      ADD_FAILURE() << "not reached within " << limit << " seconds";
      return;
    }
    clock.advance(kStep);
    if (realPause.count() > 0) {
      QEventLoop pause;
      QTimer::singleShot(realPause, &pause, &QEventLoop::quit);
      pause.exec();
    }
    settle();
  }
}

std::vector<RecordingSession::Sent> ScriptedWorld::sentTo(const QString& target) const {
  std::vector<RecordingSession::Sent> matching;
  for (const auto& request : session->sent) {
    if (request.target == target) matching.push_back(request);
  }
  return matching;
}

std::vector<double> ScriptedWorld::timesOf(const QString& target) const {
  std::vector<double> times;
  for (const auto& request : sentTo(target)) times.push_back(request.time);
  return times;
}

QStringList ScriptedWorld::reportsOf(qint64 id) const {
  QStringList reports;
  for (const auto& request : sentTo(QString("/agent/jobs/%1/status").arg(id))) {
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QString state = body.value("state").toString();
    // A body with state "failed" and message "No paper" becomes "failed: No paper"; without a
    // message key the state stands alone.
    reports.append(body.contains("message") ? state + ": " + body.value("message").toString() : state);
  }
  return reports;
}

QString ScriptedWorld::temporaryRoot() const { return temporary.filePath("documents"); }

QStringList ScriptedWorld::leftoverDocuments() const {
  // A root that was never created lists as empty, just like one that has been cleaned up.
  return QDir(temporaryRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

QString ScriptedWorld::ledgerFile() const { return temporary.filePath("ledger/printed-jobs.json"); }

qsizetype ScriptedWorld::cancellations() const {
  return std::count_if(runner->commands.begin(), runner->commands.end(),
                       [](const QStringList& command) { return command.front() == "/usr/bin/cancel"; });
}

void ScriptedWorld::expectNothingRunsOn() {
  EXPECT_EQ(clock.sleeperCount(), 0u) << "a task still sleeps";
  EXPECT_EQ(session->openTransfers(), 0) << "a transfer is still open";
  EXPECT_TRUE(leftoverDocuments().isEmpty()) << leftoverDocuments().join(' ').toStdString();
  // These counts are taken before two virtual minutes pass, which gives a loop that outlived the
  // stop time to wake and raise one of them.
  const std::size_t requests = session->sent.size();
  const qsizetype commands = runner->commands.size();
  run(120);
  EXPECT_EQ(session->sent.size(), requests) << "a task sent a request after stopping";
  EXPECT_EQ(runner->commands.size(), commands) << "a task ran a command after stopping";
}

void AgentTest::TearDown() {
  // A test that has already reset the agent skips the stop and the checks that come with it.
  if (agent) stopAndCheck();
}

DeviceCredentials AgentTest::linkedCredentials() { return DeviceCredentials{"device-1", kDeviceToken, "Office Mac"}; }

AgentLoop& AgentTest::makeAgent(bool linked) {
  // Job ids are reused when a test builds a second agent, so the rows of the first must not run
  // into its history.
  rowHistory_.clear();
  if (linked) store->credentials = linkedCredentials();
  // The origin is read here, so a test that points elsewhere must change it before this call.
  const AgentClient client(server(), session, QStringLiteral("1.4.0"));
  agent = std::make_unique<AgentLoop>(
      client, std::make_unique<MemoryStore>(store), printing, ledger, [this] { ++linkedCalls; },
      [this](const QUrl& url) {
        opened.append(url);
        return browserOpens;
      },
      AgentEnvironment{&clock, temporaryRoot(), kLinkedNotice});
  // With the agent as context object, the connection ends together with the agent the lambda
  // reads.
  QObject::connect(agent.get(), &AgentLoop::changed, agent.get(), [this] {
    for (const RecentJob& row : agent->recentJobs()) {
      QStringList& history = rowHistory_[row.id];
      // The signal also fires for changes that leave a row alone, so a state is added only when it
      // differs from the last one noted.
      if (history.isEmpty() || history.back() != row.state) history.append(row.state);
    }
  });
  return *agent;
}

AgentLoop& AgentTest::startLinked() {
  makeAgent(true);
  agent->start();
  settle();
  return *agent;
}

void AgentTest::stopAndCheck() {
  await(agent->stopAndWait());
  // Checked while the agent still exists, so a task left running shows up as a failed check before
  // its agent is destroyed.
  expectNothingRunsOn();
  agent.reset();
}

}  // namespace sendora::testing
