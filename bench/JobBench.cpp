// The agent's own CPU per print job: jobs pushed through the jobs loop and
// job processing, with the development service on loopback and a print
// system that answers at once, against the bare requests the same jobs need
// (next job, document, two status reports) made by the client alone. CPU is
// the whole process's (the network thread included); the service runs in
// its own process.
#include <time.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <cstdio>
#include <stdexcept>

#include "Await.h"
#include "BenchTable.h"
#include "DevService.h"
#include "agent/AgentLoop.h"
#include "client/DeviceClient.h"

namespace sendora::bench {
namespace {

constexpr int kJobs = 10;
constexpr qsizetype kDocumentSize = 64 * 1024;
constexpr double kMostAddedMilliseconds = 5;
constexpr auto kQueue = "Bench";
constexpr auto kDone = "done";
constexpr auto kNoJob = "the development service handed out no job";
constexpr auto kNoFile = "no temporary file for the document";
constexpr auto kUnfinished = "the agent did not finish the jobs in time";
constexpr int kMostWaitMilliseconds = 120'000;

double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  // Whole seconds plus nanoseconds: 2 s and 500,000,000 ns give 2.5.
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// One idle queue whose jobs complete the moment lp takes them.
class InstantCups : public CommandRunner {
 public:
  // The parameters are taken by value, so the coroutine owns them whatever the caller does with
  // its own copies.
  QCoro::Task<CommandResult> run(QString executable, QStringList arguments, std::stop_token) override {
    co_return answer(executable, arguments);
  }

 private:
  CommandResult answer(const QString& executable, const QStringList& arguments) {
    const QString queue = kQueue;
    if (executable == "/usr/bin/lp") {
      // The number is raised here and reused in the reply below, so the first job is Bench-1 both
      // in the list of completed jobs and in lp's answer.
      completed_ += queue + "-" + QString::number(++jobNumber_) + "  user  1024  Mon 01 Jan 2026\n";
      return {0, "request id is " + queue + "-" + QString::number(jobNumber_) + " (1 file(s))\n"};
    }
    if (arguments == QStringList{"-e"}) return {0, queue + "\n"};
    if (arguments == QStringList{"-d"}) return {0, "system default destination: " + queue + "\n"};
    if (arguments == QStringList{"-v"}) return {0, "device for " + queue + ": usb://Acme/Laser\n"};
    // Needs at least one argument, since front() must not be called on an empty list.
    if (arguments.front() == "-l") return {0, "printer " + queue + " is idle.  enabled\n"};
    // The list grows by one line per job and is returned whole, so later queries still show the
    // earlier jobs.
    if (arguments.size() == 3 && arguments.at(1) == "completed") return {0, completed_};
    // Any other command succeeds with no output.
    return {0, {}};
  }

  int jobNumber_ = 0;
  QString completed_;
};

class PrintedHistory : public JobHistory {
 public:
  // Answers without looking at the queue or job asked about, so no time goes into a real lookup.
  QCoro::Task<Stage> stage(QString, QString, std::stop_token) override { co_return Stage::printed; }
};

class HeldCredentials : public CredentialStore {
 public:
  // Starts out filled, so load finds a linked device at once; nothing is written to disk, and
  // after clear it returns nothing.
  explicit HeldCredentials(DeviceCredentials credentials) : credentials_(std::move(credentials)) {}
  std::optional<DeviceCredentials> load() override { return credentials_; }
  void save(const DeviceCredentials& credentials) override { credentials_ = credentials; }
  void clear() override { credentials_.reset(); }
  void checkWritable() override {}
  QString description() const override { return "memory"; }

 private:
  std::optional<DeviceCredentials> credentials_;
};

void enqueueJobs(const DevService& service, const DevService::Device& device) {
  for (int job = 0; job < kJobs; ++job) service.enqueue(device, kQueue, pdfOfSize(kDocumentSize));
}

// CPU seconds per job of the requests alone.
double bareRequests(const DevService& service, const AgentClient& client, const DevService::Device& device) {
  enqueueJobs(service, device);
  const DeviceClient deviceClient = client.forDevice(device.deviceToken);
  const double start = processCpuSeconds();
  for (int at = 0; at < kJobs; ++at) {
    const std::optional<PrintJob> job = testing::await(deviceClient.nextJob({}));
    if (!job) throw std::runtime_error(kNoJob);
    // Into a file, as the agent takes a document.
    QTemporaryFile file;
    if (!file.open()) throw std::runtime_error(kNoFile);
    testing::await(deviceClient.document(*job, file, {}));
    testing::await(deviceClient.status(job->jobId, JobState::printing, std::nullopt, {}));
    testing::await(deviceClient.status(job->jobId, JobState::done, std::nullopt, {}));
  }
  return (processCpuSeconds() - start) / kJobs;
}

// Runs the event loop until the agent shows the last job done.
void awaitLastJobDone(AgentLoop& agent, qint64 lastJobId) {
  QEventLoop loop;
  const auto check = [&] {
    const QList<RecentJob>& recent = agent.recentJobs();
    // Runs on each change of the agent and relies on the latest job standing at the front of the
    // list. Jobs before the last one leave the loop running.
    if (!recent.isEmpty() && recent.front().id == lastJobId && recent.front().state == kDone) loop.quit();
  };
  QObject::connect(&agent, &AgentLoop::changed, &loop, check);
  // The loop is the timer's context object: when this function returns early, the loop is gone and
  // the callback can no longer run. Exit code 1 tells a timeout from quit, which gives 0.
  QTimer::singleShot(kMostWaitMilliseconds, &loop, [&loop] { loop.exit(1); });
  if (loop.exec() != 0) throw std::runtime_error(kUnfinished);
}

// CPU seconds per job of the agent taking the same jobs from the service.
double agentJobs(const DevService& service, const AgentClient& client, const DevService::Device& device,
                 qint64 lastJobId) {
  // Declared first and so removed last, after the agent that keeps its documents and its
  // printed-jobs file in it.
  const QTemporaryDir folder;
  PrinterService printing = PrinterService::system();
  // Takes the system's printer service and replaces the parts that would run commands or look up a
  // job's history.
  printing.runner = std::make_shared<InstantCups>();
  printing.history = std::make_shared<PrintedHistory>();
  AgentEnvironment environment = AgentEnvironment::system(QStringLiteral("Linked."));
  environment.temporaryRoot = folder.filePath("documents");
  enqueueJobs(service, device);
  AgentLoop agent(
      client, std::make_unique<HeldCredentials>(DeviceCredentials{device.deviceId, device.deviceToken, "Bench"}),
      printing, std::make_shared<PrintedJobStore>(folder.filePath("printed-jobs.json")), [] {},
      [](const QUrl&) { return true; }, environment);
  // Read after the agent is built and before it starts, so its setup is left out and its start is
  // counted.
  const double start = processCpuSeconds();
  agent.start();
  awaitLastJobDone(agent, lastJobId);
  // Taken before the agent is stopped, so that shutting down is not charged to the jobs.
  const double spent = processCpuSeconds() - start;
  testing::await(agent.stopAndWait());
  return spent / kJobs;
}

struct Overhead {
  double agent;
  double bare;

  // Both values are CPU seconds per job: 0.009 against 0.006 gives 3 ms added.
  double addedMilliseconds() const { return (agent - bare) * 1e3; }
};

Overhead overheadOver(DevService::Transport transport) {
  const DevService service(transport);
  const AgentClient client = service.client();
  const DevService::Device device = service.link(client);
  // Has to run first and use up its own jobs. They take the numbers 1 to 10 and the agent's take
  // 11 to 20, so the agent is done when it shows job 20.
  const double bare = bareRequests(service, client, device);
  // The service numbers jobs from 1: the agent's jobs follow the bare ones.
  return Overhead{agentJobs(service, client, device, 2 * kJobs), bare};
}

std::string milliseconds(double seconds) { return fixed(seconds * 1e3, 2); }

// Measures each transport with a service and device of its own. The goal is judged on HTTPS; HTTP
// is shown beside it.
void measure() {
  const Overhead https = overheadOver(DevService::Transport::https);
  const Overhead http = overheadOver(DevService::Transport::http);
  printRow({"Job overhead: the agent's own added CPU per job (" + std::to_string(kJobs) + " jobs)",
            milliseconds(https.agent) + " ms per job (HTTP: " + milliseconds(http.agent) + ")",
            milliseconds(https.bare) + " ms (bare requests; HTTP: " + milliseconds(http.bare) + ")",
            fixed(https.addedMilliseconds(), 2) + " ms added (HTTP: " + fixed(http.addedMilliseconds(), 2) + ")",
            "≤ " + fixed(kMostAddedMilliseconds, 0) + " ms added",
            https.addedMilliseconds() <= kMostAddedMilliseconds});
}

}  // namespace
}  // namespace sendora::bench

int main(int argc, char** argv) {
  // Must exist before the network requests and event loops that the measurement runs.
  QCoreApplication app(argc, argv);
  try {
    sendora::bench::measure();
  } catch (const std::exception& error) {
    // A service that does not start, a missing job or a timeout ends here, with no row printed.
    std::fprintf(stderr, "job_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
