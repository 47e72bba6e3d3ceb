#include "simulation/Simulation.h"

#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "agent/AgentLoop.h"
#include "agent/PrintedJobStore.h"
#include "client/TransportError.h"
#include "harness/CupsModel.h"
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
constexpr double kLongestCupsdOutage = 120;
// The wall clock is set wrong and right again by up to two days either way.
constexpr double kLongestWallJump = 2 * 24 * 3600;
constexpr auto kAlreadyPrinted = "Already printed";
constexpr auto kPausedWords = "paused on this computer";
constexpr auto kPaperOutWords = "out of paper";
constexpr auto kJobsPath = "/agent/jobs/";
constexpr auto kStatusSuffix = "/status";
constexpr auto kDeviceToken = "simulated-device-token";
constexpr auto kLinkedNotice = "Linked ✓ — Sendora keeps running.";

// One start of the agent. A crash ends its life: from then on nothing it
// asks of the world gets an answer or has an effect, as for a process that
// is gone, while its remains are stopped and collected. The tools it started
// finish without it.
struct Life {
  // Which start it is, from 1.
  int number = 0;
  bool alive = true;
};

// One of the run's random streams. Each is drawn from the seed on its own,
// so that a change in what the agent asks of the world, which draws
// latencies and models' answers, leaves the schedule of a seed as it was.
class Draws {
 public:
  enum class Stream : std::uint32_t { schedule = 1, stops, latencies, models, swarm };

  Draws(std::uint64_t seed, Stream stream) {
    std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                           static_cast<std::uint32_t>(stream)};
    engine.seed(sequence);
  }
  double uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(engine); }
  bool chance(double probability) { return uniform(0, 1) < probability; }
  template <typename Kind, std::size_t Count>
  Kind pick(const std::array<double, Count>& weights) {
    return static_cast<Kind>(std::discrete_distribution<std::size_t>(weights.begin(), weights.end())(engine));
  }

  std::mt19937_64 engine;
};

// What the world may do in one step, outside the agent.
enum class WorldAction : std::size_t {
  wait,
  submit,
  foreignJob,
  userCancel,
  pause,
  paperOut,
  backendFails,
  completeWithErrors,
  purge,
  lpFault,
  unreachable,
  reportFault,
  cupsdDown,
  toolHangs,
  endedJobHandedOut,
  handedOutTwice,
  wallClockJumps,
  count
};
// What becomes of the agent in one step.
enum class AgentAction : std::size_t { world, stop, crash, powerCut, unlink, revoke, disk, count };

constexpr std::array<double, static_cast<std::size_t>(WorldAction::count)> kWorldWeights{65, 9, 4, 4, 3, 2, 2, 1,
                                                                                         1,  5, 2, 3, 2, 2, 1, 1};
constexpr std::array<double, static_cast<std::size_t>(AgentAction::count)> kAgentWeights{88, 4, 4, 1, 1, 2};

// Swarm testing: each seed leaves some faults out and favours others, so
// that a rare combination is reached by the seeds that lean towards it.
template <std::size_t Count>
std::array<double, Count> swarmed(std::array<double, Count> weights, Draws& swarm) {
  // The first is time passing, which every run needs.
  for (std::size_t kind = 1; kind < Count; ++kind) {
    weights[kind] = swarm.chance(0.25) ? 0 : weights[kind] * std::exp(swarm.uniform(std::log(0.25), std::log(4.0)));
  }
  return weights;
}

SimulatedCups::Ways swarmedWays(Draws& swarm) {
  SimulatedCups::Ways ways;
  const double history = swarm.uniform(0, 1);
  ways.history = history < 0.5    ? SimulatedCups::History::kept
                 : history < 0.75 ? SimulatedCups::History::forgottenAtOnce
                                  : SimulatedCups::History::limited;
  ways.maxJobs = static_cast<int>(swarm.uniform(2, 7));
  const double policy = swarm.uniform(0, 1);
  ways.errorPolicy = policy < 0.6   ? SimulatedCups::ErrorPolicy::abortJob
                     : policy < 0.8 ? SimulatedCups::ErrorPolicy::stopPrinter
                                    : SimulatedCups::ErrorPolicy::retryJob;
  ways.losesHistoryOnRestart = swarm.chance(0.5);
  return ways;
}

// A tool the agent started, not yet answered.
struct Running {
  QStringList command;
  int life = 0;
  double endsAt = 0;
  bool hangs = false;
};

// What every adapter of the world shares.
struct Shared {
  Draws schedule;
  Draws stops;
  Draws latencies;
  Draws models;
  Draws swarm;
  std::array<double, kWorldWeights.size()> worldWeights;
  std::array<double, kAgentWeights.size()> agentWeights;
  VirtualClock clock{kStart};
  QStringList trace;
  std::map<QString, int> reached;
  std::unique_ptr<SimulatedCups> cups;
  std::unique_ptr<ServiceModel> service;
  bool unreachable = false;
  // How far the wall clock is off.
  double wallOffset = 0;
  // Each tool's run, by a number of its own, while it runs.
  std::map<int, Running> running;
  int runs = 0;
  // Told of each report as the agent sends it.
  std::function<void(qint64 job, const QString& state, const QString& message)> sending;

  explicit Shared(std::uint64_t seed)
      : schedule(seed, Draws::Stream::schedule),
        stops(seed, Draws::Stream::stops),
        latencies(seed, Draws::Stream::latencies),
        models(seed, Draws::Stream::models),
        swarm(seed, Draws::Stream::swarm),
        worldWeights(swarmed(kWorldWeights, swarm)),
        agentWeights(swarmed(kAgentWeights, swarm)) {
    const auto log = [this](const QString& line) { note(line); };
    // CUPS stamps its jobs with the same wall clock as the ledger's.
    const auto wall = [this] { return PrintedJobStore::unixTime(clock.now() + wallOffset); };
    cups = std::make_unique<SimulatedCups>(models.engine, kStart, swarmedWays(swarm), wall, log,
                                           [this](const char* path) { reach(path); });
    service = std::make_unique<ServiceModel>(log);
  }
  void note(const QString& line) { trace.append(QString("%1  %2").arg(clock.now() - kStart, 8, 'f', 2).arg(line)); }
  void reach(const char* path) { ++reached[path]; }
  // How long a tool or a request takes: mostly short, now and then slow.
  double latency() {
    return latencies.chance(0.8) ? latencies.uniform(0, 0.3) : latencies.uniform(0.3, kLongestLatency);
  }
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
    if (life_->alive) world_.cups->sending(command);
    const bool hangs = world_.cups->takeHang(command);
    if (hangs) world_.note(QString("cups: %1 hangs on a server that does not answer").arg(executable));
    const double took = hangs ? world_.latencies.uniform(kLongestLatency, kLongestHang) : world_.latency();
    const int run = ++world_.runs;
    world_.running[run] = Running{command, life_->number, world_.clock.now() + took, hangs};
    const auto ended = qScopeGuard([this, run] { world_.running.erase(run); });
    co_await pause(world_, life_, took, token);
    world_.cups->advanceTo(world_.clock.now());
    co_return world_.cups->answer(command, life_->number);
  }

 private:
  Shared& world_;
  std::shared_ptr<Life> life_;
};

class SimulatedHistory : public JobHistory {
 public:
  SimulatedHistory(Shared& world, std::shared_ptr<Life> life) : world_(world), life_(std::move(life)) {}

  QCoro::Task<Stage> stage(QString id, QString queue, std::stop_token token) override {
    const Record known = co_await record(std::move(id), std::move(queue), token);
    co_return known.stage;
  }

  QCoro::Task<Record> record(QString id, QString, std::stop_token token) override {
    co_await pause(world_, life_, world_.latency(), token);
    world_.cups->advanceTo(world_.clock.now());
    co_return world_.cups->record(id);
  }

  QCoro::Task<Listing> jobsOf(QString queue, std::stop_token token) override {
    co_await pause(world_, life_, world_.latency(), token);
    world_.cups->advanceTo(world_.clock.now());
    co_return world_.cups->listed(queue);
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
    if (life_->alive && request.url.path().endsWith(kStatusSuffix)) tellSending(request);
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
    HttpResponse response = world_.service->answer(request, world_.clock.now());
    // The model answers whole; the agent's download takes it as it arrives.
    if (request.bodySink && !request.bodySink(response.body))
      throw TransportError(QNetworkReply::UnknownNetworkError, "sink");
    if (request.bodySink) response.body.clear();
    if (fault == ServiceModel::ReportFault::lostAfterArriving) {
      world_.note("service: the answer to a report is lost");
      throw TransportError(QNetworkReply::RemoteHostClosedError, "lost");
    }
    co_return response;
  }

 private:
  void tellSending(const HttpRequest& request) {
    const QString path = request.url.path();
    const qint64 job = path.mid(QString(kJobsPath).size()).chopped(QString(kStatusSuffix).size()).toLongLong();
    const QJsonObject object = QJsonDocument::fromJson(request.body.value_or(QByteArray())).object();
    world_.sending(job, object.value("state").toString(), object.value("message").toString());
  }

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
    orphansRoot_ = folder_.filePath("orphans");
    QDir().mkpath(temporaryRoot_);
    QDir().mkpath(orphansRoot_);
    world_.service->setReportCheck(
        [this](qint64 job, const QString& state, const QString& message) { return checkFinal(job, state, message); });
    // Handed out again, a job proved unprinted may print now.
    world_.service->setEndedJobHandedOut([this](qint64 job) {
      check();
      firmlyFailed_.erase(job);
    });
    world_.sending = [this](qint64 job, const QString& state, const QString& message) {
      checkSending(job, state, message);
    };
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
    outcome_.reached = world_.reached;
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
    Agent agent{std::make_shared<Life>(Life{++lives_, true}), nullptr, std::nullopt};
    PrinterService printing{
        .runner = std::make_shared<SimulatedRunner>(world_, agent.life),
        .now = [this] { return world_.clock.now(); },
        .sleep = [this](double seconds, std::stop_token token) { return world_.clock.sleep(seconds, token); },
        .history = std::make_shared<SimulatedHistory>(world_, agent.life),
        .giveUp = {},
        .records = nullptr};
    const AgentClient client(AgentClient::serverURL(ServiceModel::kOrigin),
                             std::make_shared<SimulatedSession>(world_, agent.life), QStringLiteral("1.4.0"));
    // What the ledger holds reaches the disk for good once its folder is
    // synced, and only from a process still alive.
    const auto syncFolder = [this, life = agent.life](const QString&) {
      if (life->alive) durable_ = ledgerContent();
      return 0;
    };
    auto ledger = std::make_shared<PrintedJobStore>(
        ledgerFile_, [this] { return world_.clock.now() + world_.wallOffset; }, syncFolder);
    agent.loop = std::make_unique<AgentLoop>(
        client, std::make_unique<MemoryStore>(credentials_), printing, ledger, [] {}, [](const QUrl&) { return true; },
        AgentEnvironment{&world_.clock, temporaryRoot_, kLinkedNotice});
    agent.loop->start();
    world_.note("agent: started");
    settle();
    return agent;
  }

  // One step of the schedule: time passes, the world changes, or the agent
  // is stopped, crashes or loses its link. The schedule's draws do not
  // depend on what the agent did, so a seed keeps its schedule.
  void act() {
    Draws& draws = world_.schedule;
    // A stop while a job of the agent waits in CUPS is where a withdrawal
    // races the printer: such moments are searched more often.
    const bool race = draws.chance(0.15);
    const auto action = draws.pick<AgentAction>(world_.agentWeights);
    if (race && world_.cups->hasWaitingServiceJob()) {
      world_.reach("a stop while a job of the service waits in CUPS");
      return stopAndStart();
    }
    switch (action) {
      case AgentAction::world:
      case AgentAction::count:
        return actOnTheWorld(draws);
      case AgentAction::stop:
        return stopAndStart();
      case AgentAction::crash:
        return crashAndStart(false);
      case AgentAction::powerCut:
        return crashAndStart(true);
      case AgentAction::unlink:
        return unlinkAndRelink();
      case AgentAction::revoke:
        return revokeAndRelink();
      case AgentAction::disk:
        return flipDisk();
    }
  }

  // Also while the agent stops: the world does not wait for it.
  void actOnTheWorld(Draws& draws) {
    SimulatedCups& cups = *world_.cups;
    switch (draws.pick<WorldAction>(world_.worldWeights)) {
      case WorldAction::wait:
      case WorldAction::count:
        return advance(draws.chance(0.7) ? draws.uniform(0.01, 2) : draws.uniform(2, 30));
      case WorldAction::submit:
        return submitJob();
      case WorldAction::foreignJob:
        return cups.printForeignJob();
      case WorldAction::userCancel:
        return cups.cancelSomeJob();
      case WorldAction::pause:
        return cups.setPaused(!cups.paused());
      case WorldAction::paperOut:
        return cups.setPaperOut(!cups.paperOut());
      case WorldAction::backendFails:
        return cups.failPrinting();
      case WorldAction::completeWithErrors:
        return cups.completeWithErrors();
      case WorldAction::purge:
        return cups.purgeSomeJob();
      case WorldAction::lpFault:
        return armLpFault(draws);
      case WorldAction::unreachable:
        return flipUnreachable();
      case WorldAction::reportFault:
        return armReportFault(draws);
      case WorldAction::cupsdDown:
        return restartCupsd(draws);
      case WorldAction::toolHangs:
        return hangATool(draws);
      case WorldAction::endedJobHandedOut:
        return handOutAnEndedJob();
      case WorldAction::handedOutTwice:
        world_.note("fault: the service's next hand-out comes twice");
        return world_.service->repeatNextHandOut();
      case WorldAction::wallClockJumps:
        world_.wallOffset = draws.chance(0.5) ? 0 : draws.uniform(-kLongestWallJump, kLongestWallJump);
        world_.note(QString("fault: the wall clock is %1 s off").arg(world_.wallOffset, 0, 'f', 0));
        return;
    }
  }

  void advance(double seconds) {
    const double until = world_.clock.now() + std::min(seconds, longestStep_);
    // An orphaned tool finishes at its own time, as the clock passes it.
    while (const std::optional<std::pair<int, double>> next = nextOrphan(until)) {
      world_.clock.advance(next->second - world_.clock.now());
      world_.cups->advanceTo(world_.clock.now());
      finishOrphan(next->first);
      settle();
    }
    world_.clock.advance(until - world_.clock.now());
    if (cupsdBackAt_ && world_.clock.now() >= *cupsdBackAt_) {
      cupsdBackAt_.reset();
      world_.cups->setDown(false);
    }
    world_.cups->advanceTo(world_.clock.now());
    settle();
  }

  void submitJob() {
    if (nextJob_ > kMostJobs) return advance(1);
    world_.service->submit(nextJob_++);
  }

  void armLpFault(Draws& draws) {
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
    const auto roll = static_cast<std::size_t>(draws.uniform(0, static_cast<double>(std::size(faults) + 1)));
    if (roll == std::size(faults)) {
      world_.note("fault: CUPS refuses the next release");
      return world_.cups->setRefusesNextRelease(true);
    }
    const auto& chosen = faults[roll];
    world_.note(QString("fault: the next lp ") + chosen.what);
    world_.cups->setLpFault(chosen.fault, chosen.hangs);
  }

  void hangATool(Draws& draws) {
    using Tool = harness::CupsModel::Tool;
    const bool cancel = draws.chance(0.5);
    world_.note(cancel ? "fault: the next cancel hangs" : "fault: the next lpstat hangs");
    world_.cups->hangNext(cancel ? Tool::cancel : Tool::status);
  }

  // cupsd stops, and comes back a while later: the job being printed starts again.
  void restartCupsd(Draws& draws) {
    if (world_.cups->down()) return;
    world_.cups->setDown(true);
    cupsdBackAt_ = world_.clock.now() + draws.uniform(1, kLongestCupsdOutage);
  }

  void handOutAnEndedJob() {
    const std::optional<qint64> job = world_.service->handOutAnEndedJob();
    if (!job) return;
    world_.reach("an ended job is handed out again");
  }

  void flipUnreachable() {
    world_.unreachable = !world_.unreachable;
    world_.note(world_.unreachable ? "fault: the service is unreachable" : "fault: the service is back");
  }

  void armReportFault(Draws& draws) {
    const bool after = draws.chance(0.5);
    const double lasting = draws.uniform(1, kLongestReportFault);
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
    const bool hanging =
        std::any_of(world_.running.begin(), world_.running.end(), [](const auto& entry) { return entry.second.hangs; });
    const int obstructions = world_.cups->obstructions();
    world_.cups->setStopping(true);
    // The printer may free itself for a waiting job while the stop's cancel
    // is on its way: such moments are searched more often.
    if (world_.stops.chance(0.5) && world_.cups->hasWaitingServiceJob()) {
      world_.cups->hurry(world_.stops.uniform(0, kLongestLatency));
    }
    agent.stopping.emplace(agent.loop->stopAndWait());
    settle();
    const double began = world_.clock.now();
    // Small steps of time, so that the bound is checked as it passes. What
    // the world does meanwhile is drawn apart: how long the agent takes to
    // stop must not shift the schedule.
    longestStep_ = kStopStep;
    while (!agent.stopping->isReady() && world_.clock.now() - began < kStopBound) actOnTheWorld(world_.stops);
    longestStep_ = std::numeric_limits<double>::infinity();
    world_.cups->setStopping(false);
    if (!agent.stopping->isReady()) {
      outcome_.violations.append(QString("the stop did not end within the agent's own %1 s").arg(kStopBound));
      agent.loop->giveUp();
      settle();
    }
    if (!agent.stopping->isReady()) {
      outcome_.violations.append("the stop did not end after a give-up either");
      return remains_.push_back(std::move(agent));
    }
    // A cancel that hangs, or a cupsd that is down, leaves the agent no way
    // to withdraw a job; a job it reported on for good it follows no more.
    const QStringList left = world_.cups->waitingCopiesOf(
        agent.life->number, [&jobs = world_.service->jobs()](qint64 job) { return !jobs.at(job).finalState; });
    if (!left.isEmpty() && !hanging && world_.cups->obstructions() == obstructions) {
      outcome_.violations.append(
          QString("the stop at %1 left %2 waiting in CUPS").arg(began - kStart, 0, 'f', 2).arg(left.join(", ")));
    }
    agent.loop.reset();
  }

  // The process dies: nothing more of it acts, no destructor or catch block
  // of it changes the disk, and a new one starts with what is on disk; after
  // a power cut that is only what reached it for good. The tools it started
  // run on to their end without it.
  void crashAndStart(bool powerCut) {
    world_.note(powerCut ? "agent: the power is cut" : "agent: crash");
    agent_.life->alive = false;
    const std::optional<QByteArray> left = powerCut ? durable_ : ledgerContent();
    orphan(agent_.life->number);
    agent_.stopping.emplace(agent_.loop->stopAndWait());
    agent_.loop->giveUp();
    remains_.push_back(std::move(agent_));
    // Its remains unwind here; what they wrote is undone.
    settle();
    restoreLedger(left);
    agent_ = launch();
  }

  std::optional<QByteArray> ledgerContent() const {
    QFile file(ledgerFile_);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
  }

  void restoreLedger(const std::optional<QByteArray>& content) {
    if (content == ledgerContent()) return;
    world_.reach("a crash undoes what reached the ledger");
    QFile::remove(ledgerFile_);
    if (!content) return;
    QFile file(ledgerFile_);
    if (file.open(QIODevice::WriteOnly)) file.write(*content);
  }

  // lp read its document as it started: a copy stands for it once the agent is gone.
  void orphan(int life) {
    for (const auto& [run, running] : world_.running) {
      if (running.life != life || harness::CupsModel::toolOf(running.command) != harness::CupsModel::Tool::lp) {
        continue;
      }
      Running kept = running;
      const QString copy = QDir(orphansRoot_).filePath(QString::number(run));
      QFile::copy(running.command.back(), copy);
      kept.command.back() = copy;
      orphans_[run] = kept;
      world_.reach("an lp runs on after its agent crashed");
    }
  }

  std::optional<std::pair<int, double>> nextOrphan(double until) const {
    std::optional<std::pair<int, double>> next;
    for (const auto& [run, running] : orphans_) {
      if (running.endsAt <= until && (!next || running.endsAt < next->second)) next = std::pair(run, running.endsAt);
    }
    return next;
  }

  void finishOrphan(int run) {
    const Running running = orphans_.at(run);
    orphans_.erase(run);
    world_.note("cups: an lp of a crashed agent ends");
    world_.cups->answer(running.command, running.life);
    QFile::remove(running.command.back());
  }

  // The user unlinks, then links again: the service keeps the device.
  void unlinkAndRelink() {
    world_.note("agent: unlink");
    agent_.loop->unlink();
    settle();
    advance(world_.schedule.uniform(0, 20));
    relink();
  }

  void revokeAndRelink() {
    world_.note("service: device revoked");
    world_.service->setRevoked(true);
    advance(world_.schedule.uniform(1, 60));
    world_.service->setRevoked(false);
    relink();
  }

  void relink() {
    stop(agent_);
    world_.note("agent: linked again");
    credentials_ = DeviceCredentials{"device-1", kDeviceToken, "Simulated"};
    agent_ = launch();
  }

  // Faults healed: every job the service handed out must now end, and a
  // fresh job prints: an agent that fails every job fails the run.
  void quiet() {
    world_.note("quiet: every fault healed");
    disk_.reset();
    world_.unreachable = false;
    heal();
    world_.service->setReportFault(ServiceModel::ReportFault::none, 0);
    if (!credentials_) relink();
    const qint64 fresh = nextJob_++;
    world_.service->submit(fresh);
    for (double waited = 0; waited < kQuietLimit && !allEnded(); waited += kQuietStep) {
      advance(kQuietStep);
      check();
    }
    for (const auto& [id, job] : world_.service->jobs()) {
      if (!job.finalState) {
        outcome_.violations.append(QString("job %1 never ended; its reports: %2").arg(id).arg(job.reports.join(" | ")));
      }
    }
    const ServiceModel::Job& last = world_.service->jobs().at(fresh);
    if (last.finalState && (*last.finalState != "done" || !world_.cups->printedACopyOf(fresh))) {
      outcome_.violations.append(QString("with every fault healed, the fresh job %1 did not print; its reports: %2")
                                     .arg(fresh)
                                     .arg(last.reports.join(" | ")));
    }
    world_.note("agent: final stop");
    stop(agent_);
    collect();
    const QStringList left = documentsLeft();
    if (!left.isEmpty()) outcome_.violations.append("documents left behind: " + left.join(", "));
  }

  void heal() {
    SimulatedCups& cups = *world_.cups;
    cups.setLpFault(harness::CupsModel::LpFault::none);
    cups.setRefusesNextRelease(false);
    cups.clearHangs();
    cups.keepHistory();
    cupsdBackAt_.reset();
    if (cups.down()) cups.setDown(false);
    if (cups.paused()) cups.setPaused(false);
    if (cups.paperOut()) cups.setPaperOut(false);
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
    for (auto entry = firmlyFailed_.begin(); entry != firmlyFailed_.end();) {
      if (const std::optional<QString> copy = world_.cups->begunCopyOf(entry->first)) {
        note(QString("job %1 reported \"failed: %2\", which does not say it may have printed, yet %3")
                 .arg(entry->first)
                 .arg(entry->second, *copy));
        entry = firmlyFailed_.erase(entry);
      } else {
        ++entry;
      }
    }
    for (const QStringList* found : {&world_.cups->violations(), &world_.service->violations()}) {
      for (const QString& broken : *found) note(broken);
    }
  }

  void note(const QString& broken) {
    if (!outcome_.violations.contains(broken)) outcome_.violations.append(broken);
  }

  // A waiting text names the printer's condition as it stood when the agent
  // last read it, or as it stands now.
  void checkSending(qint64 job, const QString& state, const QString& message) {
    if (state != "printing" || message.isEmpty()) return;
    const SimulatedCups::Condition now = world_.cups->condition();
    const std::optional<SimulatedCups::Condition>& shown = world_.cups->lastShown();
    const auto holds = [&](bool SimulatedCups::Condition::*part) { return now.*part || (shown && (*shown).*part); };
    const bool true_ = (!message.contains(kPausedWords) || holds(&SimulatedCups::Condition::paused)) &&
                       (!message.contains(kPaperOutWords) || holds(&SimulatedCups::Condition::paperOut));
    if (!true_) {
      note(QString("job %1 told \"%2\" at %3, which the printer did not show")
               .arg(job)
               .arg(message)
               .arg(world_.clock.now() - kStart, 0, 'f', 2));
    }
  }

  // A job is done only when a copy of it completed cleanly in CUPS; a
  // failure that does not say it may have printed promises that nothing
  // of it ever does.
  std::optional<QString> checkFinal(qint64 job, const QString& state, const QString& message) {
    // One agent runs one job at a time: once a job has ended, no document is left.
    const QStringList left = documentsLeft();
    if (!left.isEmpty()) {
      return QString("job %1 reported %2 with a document still on disk: %3").arg(job).arg(state, left.join(", "));
    }
    if (state == "failed") {
      static const QRegularExpression mayHavePrinted("\\bmay\\b.*\\bprint", QRegularExpression::CaseInsensitiveOption);
      if (!mayHavePrinted.match(message).hasMatch()) firmlyFailed_.emplace(job, message);
      return std::nullopt;
    }
    if (state != "done" || world_.cups->printedACopyOf(job)) return std::nullopt;
    if (message == kAlreadyPrinted) {
      return QString("job %1 reported \"Already printed\" at %2, but no copy of it completed cleanly in CUPS")
          .arg(job)
          .arg(world_.clock.now() - kStart, 0, 'f', 2);
    }
    return QString("job %1 reported done at %2, but no copy of it completed cleanly in CUPS")
        .arg(job)
        .arg(world_.clock.now() - kStart, 0, 'f', 2);
  }

  Shared world_;
  QTemporaryDir folder_;
  QString ledgerFile_;
  QString temporaryRoot_;
  QString orphansRoot_;
  std::optional<DeviceCredentials> credentials_;
  int lives_ = 0;
  Agent agent_;
  std::vector<Agent> remains_;
  std::map<int, Running> orphans_;
  std::unique_ptr<FullDisk> disk_;
  // Jobs reported failed in words that promise nothing of them printed.
  std::map<qint64, QString> firmlyFailed_;
  std::optional<double> cupsdBackAt_;
  // The ledger as it last reached the disk for good.
  std::optional<QByteArray> durable_;
  qint64 nextJob_ = 1;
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
