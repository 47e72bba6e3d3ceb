#include "simulation/Simulation.h"

#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "agent/AgentLoop.h"
#include "agent/PrintedJobStore.h"
#include "client/TransportError.h"
#include "simulation/ServiceModel.h"
#include "simulation/SimulatedCups.h"
#include "support/Cancelled.h"
#include "support/Completion.h"
#include "support/VirtualClock.h"

namespace sendora::simulation {
namespace {

constexpr double kStart = 1'000'000;
constexpr int kSteps = 160;
constexpr int kMostJobs = 12;
constexpr double kLongPoll = 25;
constexpr double kStopBound = 10;
constexpr double kStopStep = 0.5;
// After the schedule: faults healed, the agent gets this long to end every job.
constexpr double kQuietLimit = 3600;
constexpr double kQuietStep = 5;
constexpr int kTraceLinesShown = 80;
constexpr double kLongestLatency = 3;
constexpr double kLongestHang = 600;
constexpr double kLongestReportFault = 90;
constexpr auto kAlreadyPrinted = "Already printed";
constexpr auto kDeviceToken = "simulated-device-token";
constexpr auto kLinkedNotice = "Linked ✓ — Sendora keeps running.";

// One start of the agent. A crash ends its life: from then on nothing it
// asks of the world gets an answer or has an effect, as for a process that
// is gone, while its remains are stopped and collected.
struct Life {
  bool alive = true;
};

// What every adapter of the world shares.
struct Shared {
  std::mt19937_64 random;
  VirtualClock clock{kStart};
  QStringList trace;
  std::unique_ptr<SimulatedCups> cups;
  std::unique_ptr<ServiceModel> service;
  bool unreachable = false;

  explicit Shared(std::uint64_t seed) : random(seed) {
    const auto log = [this](const QString& line) { note(line); };
    cups = std::make_unique<SimulatedCups>(random, kStart, log);
    service = std::make_unique<ServiceModel>(log);
  }
  void note(const QString& line) { trace.append(QString("%1  %2").arg(clock.now() - kStart, 8, 'f', 2).arg(line)); }
  double uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); }
  bool chance(double probability) { return uniform(0, 1) < probability; }
  // How long a tool or a request takes: mostly short, now and then slow.
  double latency() { return chance(0.8) ? uniform(0, 0.3) : uniform(0.3, kLongestLatency); }
};

// Waits on `life`'s behalf: a dead agent's wait never ends, until it is stopped.
QCoro::Task<void> pause(Shared& world, std::shared_ptr<Life> life, double seconds, std::stop_token token) {
  if (life->alive) co_await world.clock.sleep(seconds, token);
  if (!life->alive) co_await Completion<>().wait(token);
}

class SimulatedRunner : public CommandRunner {
 public:
  SimulatedRunner(Shared& world, std::shared_ptr<Life> life) : world_(world), life_(std::move(life)) {}

  QCoro::Task<CommandResult> run(QString executable, QStringList arguments, std::stop_token token) override {
    if (token.stop_requested()) throw Cancelled();
    const QStringList command = QStringList(executable) + arguments;
    const bool hangs = executable == "/usr/bin/lp" && world_.cups->takeHang();
    if (hangs) world_.note("cups: lp hangs on a server that does not answer");
    co_await pause(world_, life_, hangs ? world_.uniform(kLongestLatency, kLongestHang) : world_.latency(), token);
    world_.cups->advanceTo(world_.clock.now());
    co_return world_.cups->answer(command);
  }

 private:
  Shared& world_;
  std::shared_ptr<Life> life_;
};

class SimulatedHistory : public JobHistory {
 public:
  SimulatedHistory(Shared& world, std::shared_ptr<Life> life) : world_(world), life_(std::move(life)) {}

  QCoro::Task<Stage> stage(QString id, QString, std::stop_token token) override {
    co_await pause(world_, life_, world_.latency(), token);
    world_.cups->advanceTo(world_.clock.now());
    co_return world_.cups->stage(id);
  }

  QCoro::Task<bool> release(QString id, QString title, std::stop_token token) override {
    co_await pause(world_, life_, world_.latency(), token);
    world_.cups->advanceTo(world_.clock.now());
    co_return world_.cups->release(id, title);
  }

 private:
  Shared& world_;
  std::shared_ptr<Life> life_;
};

class SimulatedSession : public HttpSession {
 public:
  SimulatedSession(Shared& world, std::shared_ptr<Life> life) : world_(world), life_(std::move(life)) {}

  QCoro::Task<HttpResponse> perform(HttpRequest request, std::stop_token token) override {
    co_await pause(world_, life_, world_.latency(), token);
    if (world_.unreachable) throw TransportError(QNetworkReply::ConnectionRefusedError, "unreachable");
    const QString path = request.url.path();
    if (path == "/agent/jobs/next") co_await holdUntilAJobWaits(token);
    const bool isReport = path.endsWith("/status");
    const ServiceModel::ReportFault fault =
        isReport ? world_.service->reportFault(world_.clock.now()) : ServiceModel::ReportFault::none;
    if (fault == ServiceModel::ReportFault::lostBeforeArriving) {
      world_.note("service: a report is lost on its way");
      throw TransportError(QNetworkReply::RemoteHostClosedError, "lost");
    }
    const HttpResponse response = world_.service->answer(request, world_.clock.now());
    if (fault == ServiceModel::ReportFault::lostAfterArriving) {
      world_.note("service: the answer to a report is lost");
      throw TransportError(QNetworkReply::RemoteHostClosedError, "lost");
    }
    co_return response;
  }

 private:
  QCoro::Task<void> holdUntilAJobWaits(std::stop_token token) {
    for (double held = 0; held < kLongPoll && !world_.service->hasJobToHandOut(world_.clock.now()); ++held) {
      co_await pause(world_, life_, 1, token);
      if (world_.unreachable) throw TransportError(QNetworkReply::RemoteHostClosedError, "unreachable");
    }
  }

  Shared& world_;
  std::shared_ptr<Life> life_;
};

class MemoryStore : public CredentialStore {
 public:
  explicit MemoryStore(std::optional<DeviceCredentials>& kept) : kept_(kept) {}
  std::optional<DeviceCredentials> load() override { return kept_; }
  void save(const DeviceCredentials& credentials) override { kept_ = credentials; }
  void clear() override { kept_.reset(); }
  void checkWritable() override {}
  QString description() const override { return "memory"; }

 private:
  std::optional<DeviceCredentials>& kept_;
};

// While it lives, no file grows: every write the agent makes fails as on a
// full disk.
class FullDisk {
 public:
  FullDisk() {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    rlimit none = before_;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &none);
  }
  ~FullDisk() { ::setrlimit(RLIMIT_FSIZE, &before_); }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  rlimit before_{};
};

void settle() {
  for (int pass = 0; pass < 20; ++pass) QCoreApplication::processEvents();
}

// The agent started and stopped by its owner, the checks made as it runs.
class Run {
 public:
  explicit Run(std::uint64_t seed) : world_(seed) {
    outcome_.seed = seed;
    ledgerFile_ = folder_.filePath("data/printed-jobs.json");
    temporaryRoot_ = folder_.filePath("tmp");
    QDir().mkpath(temporaryRoot_);
    world_.service->setReportCheck(
        [this](qint64 job, const QString& state, const QString& message) { return checkFinal(job, state, message); });
  }

  Outcome go() {
    start();
    int step = 0;
    for (; step < kSteps && outcome_.violations.isEmpty(); ++step) {
      act();
      check();
    }
    quiet();
    outcome_.steps = step;
    outcome_.trace = world_.trace;
    return outcome_;
  }

  ~Run() {
    disk_.reset();
    collect();
  }

 private:
  struct Agent {
    std::shared_ptr<Life> life;
    std::unique_ptr<AgentLoop> loop;
    std::optional<QCoro::Task<void>> stopping;
  };

  void start() {
    credentials_ = DeviceCredentials{"device-1", kDeviceToken, "Simulated"};
    agent_ = launch();
  }

  Agent launch() {
    Agent agent{std::make_shared<Life>(), nullptr, std::nullopt};
    PrinterService printing{
        .runner = std::make_shared<SimulatedRunner>(world_, agent.life),
        .now = [this] { return world_.clock.now(); },
        .sleep = [this](double seconds, std::stop_token token) { return world_.clock.sleep(seconds, token); },
        .history = std::make_shared<SimulatedHistory>(world_, agent.life),
        .giveUp = {},
        .records = nullptr};
    const AgentClient client(AgentClient::serverURL(ServiceModel::kOrigin),
                             std::make_shared<SimulatedSession>(world_, agent.life), QStringLiteral("1.4.0"));
    auto ledger = std::make_shared<PrintedJobStore>(
        ledgerFile_, [this] { return world_.clock.now(); }, [](const QString&) { return 0; });
    agent.loop = std::make_unique<AgentLoop>(
        client, std::make_unique<MemoryStore>(credentials_), printing, ledger, [] {}, [](const QUrl&) { return true; },
        AgentEnvironment{&world_.clock, temporaryRoot_, kLinkedNotice});
    agent.loop->start();
    world_.note("agent: started");
    settle();
    return agent;
  }

  // One step of the schedule: time passes, the world changes, or the agent
  // is stopped, crashes or loses its link.
  void act() {
    // A stop while a job of the agent waits in CUPS is where a withdrawal
    // races the printer: such moments are searched more often.
    if (world_.cups->hasWaitingServiceJob() && world_.chance(0.15)) return stopAndStart();
    const double roll = world_.uniform(0, 100);
    if (roll < 88) return actOnTheWorld();
    if (roll < 92) return stopAndStart();
    if (roll < 96) return crashAndStart();
    if (roll < 97) return unlinkAndRelink();
    if (roll < 98) return revokeAndRelink();
    return flipDisk();
  }

  // Also while the agent stops: the world does not wait for it.
  void actOnTheWorld() {
    const double roll = world_.uniform(0, 100);
    if (roll < 65) return advance(world_.chance(0.7) ? world_.uniform(0.01, 2) : world_.uniform(2, 30));
    if (roll < 74) return submitJob();
    if (roll < 78) return world_.cups->printForeignJob();
    if (roll < 82) return world_.cups->cancelSomeJob();
    if (roll < 85) return world_.cups->setPaused(paused_ = !paused_);
    if (roll < 87) return world_.cups->setPaperOut(paperOut_ = !paperOut_);
    if (roll < 89) return world_.cups->abortPrinting();
    if (roll < 90) return world_.cups->purgeSomeJob();
    if (roll < 95) return armLpFault();
    if (roll < 97) return flipUnreachable();
    return armReportFault();
  }

  void advance(double seconds) {
    world_.clock.advance(std::min(seconds, longestStep_));
    world_.cups->advanceTo(world_.clock.now());
    settle();
  }

  void submitJob() {
    if (nextJob_ > kMostJobs) return advance(1);
    world_.service->submit(nextJob_++);
  }

  void armLpFault() {
    using LpFault = harness::CupsModel::LpFault;
    const struct {
      LpFault fault;
      bool hangs;
      const char* what;
    } faults[] = {{LpFault::refuses, false, "refuses the job"},
                  {LpFault::none, true, "hangs"},
                  {LpFault::killedBeforeQueuing, false, "is killed before it queues the job"},
                  {LpFault::killedAfterQueuing, false, "is killed after it queued the job"}};
    // One more choice than there are faults of lp: CUPS refuses to let go of the job lp queued held.
    const int roll = std::uniform_int_distribution<int>(0, int(std::size(faults)))(world_.random);
    if (roll == int(std::size(faults))) {
      world_.note("fault: CUPS refuses the next release");
      return world_.cups->setRefusesNextRelease(true);
    }
    const auto& chosen = faults[roll];
    world_.note(QString("fault: the next lp ") + chosen.what);
    world_.cups->setLpFault(chosen.fault, chosen.hangs);
  }

  void flipUnreachable() {
    world_.unreachable = !world_.unreachable;
    world_.note(world_.unreachable ? "fault: the service is unreachable" : "fault: the service is back");
  }

  void armReportFault() {
    const bool after = world_.chance(0.5);
    const double lasting = world_.uniform(1, kLongestReportFault);
    world_.note(QString(after ? "fault: answers to reports are lost for %1 s" : "fault: reports are lost for %1 s")
                    .arg(lasting, 0, 'f', 1));
    world_.service->setReportFault(
        after ? ServiceModel::ReportFault::lostAfterArriving : ServiceModel::ReportFault::lostBeforeArriving,
        world_.clock.now() + lasting);
  }

  void flipDisk() {
    if (disk_) {
      disk_.reset();
      world_.note("fault: the disk has room again");
    } else {
      disk_ = std::make_unique<FullDisk>();
      world_.note("fault: the disk is full");
    }
  }

  // The owner's stop: all work ends within its bound, then the agent starts again.
  void stopAndStart() {
    world_.note("agent: stop");
    stop(agent_);
    agent_ = launch();
  }

  void stop(Agent& agent) {
    agent.stopping.emplace(agent.loop->stopAndWait());
    settle();
    const double began = world_.clock.now();
    // Small steps of time, so that the bound is checked as it passes.
    longestStep_ = kStopStep;
    while (!agent.stopping->isReady() && world_.clock.now() - began < kStopBound) actOnTheWorld();
    longestStep_ = std::numeric_limits<double>::infinity();
    if (!agent.stopping->isReady()) {
      agent.loop->giveUp();
      settle();
    }
    if (!agent.stopping->isReady()) {
      outcome_.violations.append(QString("the stop did not end within %1 s and a give-up").arg(kStopBound));
      return remains_.push_back(std::move(agent));
    }
    agent.loop.reset();
  }

  // The process dies: nothing more of it acts; a new one starts with what is on disk.
  void crashAndStart() {
    world_.note("agent: crash");
    agent_.life->alive = false;
    agent_.stopping.emplace(agent_.loop->stopAndWait());
    agent_.loop->giveUp();
    remains_.push_back(std::move(agent_));
    agent_ = launch();
  }

  // The user unlinks, then links again: the service keeps the device.
  void unlinkAndRelink() {
    world_.note("agent: unlink");
    agent_.loop->unlink();
    settle();
    advance(world_.uniform(0, 20));
    relink();
  }

  void revokeAndRelink() {
    world_.note("service: device revoked");
    world_.service->setRevoked(true);
    advance(world_.uniform(1, 60));
    world_.service->setRevoked(false);
    relink();
  }

  void relink() {
    stop(agent_);
    world_.note("agent: linked again");
    credentials_ = DeviceCredentials{"device-1", kDeviceToken, "Simulated"};
    agent_ = launch();
  }

  // Faults healed: every job the service handed out must now end.
  void quiet() {
    world_.note("quiet: every fault healed");
    disk_.reset();
    world_.unreachable = false;
    world_.cups->setLpFault(harness::CupsModel::LpFault::none);
    world_.cups->setRefusesNextRelease(false);
    world_.service->setReportFault(ServiceModel::ReportFault::none, 0);
    if (paused_) world_.cups->setPaused(paused_ = false);
    if (paperOut_) world_.cups->setPaperOut(paperOut_ = false);
    if (!credentials_) relink();
    for (double waited = 0; waited < kQuietLimit && !allEnded(); waited += kQuietStep) {
      advance(kQuietStep);
      check();
    }
    for (const auto& [id, job] : world_.service->jobs()) {
      if (!job.finalState) {
        outcome_.violations.append(QString("job %1 never ended; its reports: %2").arg(id).arg(job.reports.join(" | ")));
      }
    }
    world_.note("agent: final stop");
    stop(agent_);
    collect();
    const QStringList left = documentsLeft();
    if (!left.isEmpty()) outcome_.violations.append("documents left behind: " + left.join(", "));
  }

  QStringList documentsLeft() const {
    return QDir(temporaryRoot_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  }

  bool allEnded() const {
    for (const auto& [id, job] : world_.service->jobs()) {
      if (!job.finalState) return false;
    }
    return true;
  }

  // What the crashed agents left running ends once they are stopped.
  void collect() {
    settle();
    for (Agent& remains : remains_) {
      if (remains.stopping && !remains.stopping->isReady()) {
        outcome_.violations.append("a crashed agent's work did not end once it was stopped");
        // Its tasks still use it: it is left for the process's end.
        std::ignore = remains.loop.release();
        continue;
      }
      remains.loop.reset();
    }
    remains_.clear();
  }

  // After every step.
  void check() {
    noteLedger();
    for (const QStringList* found : {&world_.cups->doubleSubmissions(), &world_.service->violations()}) {
      for (const QString& broken : *found) {
        if (!outcome_.violations.contains(broken)) outcome_.violations.append(broken);
      }
    }
  }

  // The ids that were ever in the ledger: "Already printed" is true only of those.
  void noteLedger() {
    QFile file(ledgerFile_);
    if (!file.open(QIODevice::ReadOnly)) return;
    try {
      for (const PrintedJobStore::Entry& entry : PrintedJobStore::decode(file.readAll()))
        everInLedger_.insert(entry.jobID);
    } catch (...) {
      // A ledger being replaced reads whole at the next step.
    }
  }

  // A job is done only when a copy of it completed in CUPS, or when the
  // ledger had it (a first copy may have begun) and the agent said so.
  std::optional<QString> checkFinal(qint64 job, const QString& state, const QString& message) {
    // One agent runs one job at a time: once a job has ended, no document is left.
    const QStringList left = documentsLeft();
    if (!left.isEmpty()) {
      return QString("job %1 reported %2 with a document still on disk: %3").arg(job).arg(state, left.join(", "));
    }
    if (state != "done") return std::nullopt;
    noteLedger();
    if (message == kAlreadyPrinted) {
      if (everInLedger_.contains(job)) return std::nullopt;
      return QString("job %1 reported \"Already printed\" but was never in the ledger").arg(job);
    }
    if (world_.cups->printedACopyOf(job)) return std::nullopt;
    return QString("job %1 reported done, but no copy of it completed in CUPS").arg(job);
  }

  Shared world_;
  QTemporaryDir folder_;
  QString ledgerFile_;
  QString temporaryRoot_;
  std::optional<DeviceCredentials> credentials_;
  Agent agent_;
  std::vector<Agent> remains_;
  std::unique_ptr<FullDisk> disk_;
  QSet<qint64> everInLedger_;
  qint64 nextJob_ = 1;
  bool paused_ = false;
  bool paperOut_ = false;
  double longestStep_ = std::numeric_limits<double>::infinity();
  Outcome outcome_;
};

}  // namespace

QString Outcome::report() const {
  QString text = QString("seed %1: %2 after %3 steps\n").arg(seed).arg(passed() ? "passed" : "FAILED").arg(steps);
  for (const QString& violation : violations) text += "  broken: " + violation + "\n";
  const qsizetype first = std::max<qsizetype>(0, trace.size() - kTraceLinesShown);
  if (first > 0) text += QString("  (%1 earlier events)\n").arg(first);
  for (qsizetype line = first; line < trace.size(); ++line) text += "  " + trace.at(line) + "\n";
  return text;
}

Outcome simulate(std::uint64_t seed) {
  // A write past a file-size limit fails, rather than ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  Run run(seed);
  return run.go();
}

}  // namespace sendora::simulation
