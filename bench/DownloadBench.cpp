// The 15 MiB document download through the client, against curl fetching
// the same URL from the same loopback service, and the download's peak
// memory against the document's size.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "Await.h"
#include "BenchTable.h"
#include "DevService.h"
#include "client/DeviceClient.h"

namespace sendora::bench {
namespace {

constexpr qsizetype kDocumentSize = 15 * 1'048'576;
constexpr double kLeastShareOfCurl = 0.95;
constexpr double kMostPeakBytes = 2 * 1'048'576;
constexpr auto kPrinter = "Bench";
constexpr auto kCurl = "/usr/bin/curl";
constexpr auto kCurlFailed = "curl failed: ";
constexpr auto kNoJob = "the development service handed out no job";
constexpr auto kNoFile = "no temporary file for the document";
constexpr auto kNoPeak = "the measuring process failed: ";
// The switch that makes this program the process that measures one download.
constexpr auto kPeakSwitch = "--peak-of-one-download";
constexpr auto kClientDownload = "ClientDownload/";
constexpr auto kCurlDownload = "CurlDownload/";
constexpr auto kHttps = "https";
constexpr auto kHttp = "http";

struct Download {
  // The registered benchmarks keep a reference to this object, so it must outlive the run. Both
  // fetchers download the same job again in each iteration.
  AgentClient client;
  DevService::Device device;
  PrintJob job;
  // The authority curl is told to trust; empty over plain HTTP.
  QString authorityFile;
};

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A file of its own for one download, opened; both downloads write the
// document to disk, as the agent does.
std::unique_ptr<QTemporaryFile> documentFile() {
  auto file = std::make_unique<QTemporaryFile>();
  if (!file->open()) throw std::runtime_error(kNoFile);
  return file;
}

void fetchWithClient(const Download& download, QTemporaryFile& into) {
  testing::await(download.client.forDevice(download.device.deviceToken).document(download.job, into, {}));
}

// The token goes to curl on its standard input, never on its command line.
double fetchWithCurl(const Download& download) {
  const std::unique_ptr<QTemporaryFile> into = documentFile();
  QProcess curl;
  curl.start(kCurl, {"--silent", "--show-error", "--fail", "--output", into->fileName(), "--write-out",
                     "%{time_total} %{size_download}", "--config", "-"});
  curl.write("url = \"" + download.job.documentUrl.toString(QUrl::FullyEncoded).toUtf8() + "\"\n");
  curl.write("header = \"Authorization: Bearer " + download.device.deviceToken.toUtf8() + "\"\n");
  curl.write("header = \"X-Sendora-App-Version: " + download.client.appVersion().toUtf8() + "\"\n");
  if (!download.authorityFile.isEmpty()) curl.write("cacert = \"" + download.authorityFile.toUtf8() + "\"\n");
  curl.closeWriteChannel();
  const bool finished = curl.waitForFinished();
  const QList<QByteArray> written = curl.readAllStandardOutput().split(' ');
  if (!finished || curl.exitCode() != 0 || written.value(1).toLongLong() != kDocumentSize) {
    throw std::runtime_error(std::string(kCurlFailed) + curl.readAllStandardError().toStdString());
  }
  return written.value(0).toDouble();
}

// Returns the number behind a label, or 0 when the file or the label is absent. With "VmRSS:", the
// line "VmRSS:   20480 kB" gives 20480.
qint64 statusKilobytes(const QByteArray& field) {
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return 0;
  // Each line keeps its newline, so an empty result means the end of the file and not a blank
  // line.
  for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
    if (line.startsWith(field)) return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong();
  }
  return 0;
}

// The resident memory one download adds at its peak, measured in a process
// of its own that has never held a document (a process that has freed one
// would reuse that memory and hide the next peak): this program again, told
// what to fetch on its standard input (the token never on a command line).
double peakBytesOfDownload(const Download& download) {
  QProcess child;
  child.start(QCoreApplication::applicationFilePath(), {kPeakSwitch});
  for (const QString& line :
       {download.client.baseURL().toString(), download.device.deviceToken, QString::number(download.job.jobId),
        download.job.documentUrl.toString(QUrl::FullyEncoded), download.authorityFile}) {
    child.write(line.toUtf8() + '\n');
  }
  child.closeWriteChannel();
  const bool finished = child.waitForFinished();
  bool isNumber = false;
  const double bytes = child.readAllStandardOutput().trimmed().toDouble(&isNumber);
  if (!finished || child.exitCode() != 0 || !isNumber) {
    throw std::runtime_error(kNoPeak + child.readAllStandardError().toStdString());
  }
  return bytes;
}

// The measuring process: one download as told on standard input, then the
// peak it added to the resident memory on standard output, in bytes.
int measurePeakOfOneDownload() {
  QFile input;
  if (!input.open(stdin, QIODevice::ReadOnly)) return 1;
  const auto line = [&input] { return QString::fromUtf8(input.readLine().trimmed()); };
  const QUrl origin(line());
  const QString token = line();
  PrintJob job;
  job.jobId = line().toLongLong();
  job.documentUrl = QUrl(line());
  const QString authority = line();
  const Download download{DevService::clientOf(origin, authority), {QString(), token}, job, authority};
  // The client's own set-up is the process's, not the document's: a request
  // before sets up TLS and the connection, as the agent's long poll has.
  testing::await(download.client.appVersionInfo({}));
  const std::unique_ptr<QTemporaryFile> into = documentFile();
  const qint64 before = statusKilobytes("VmRSS:");
  fetchWithClient(download, *into);
  std::printf("%.0f\n", (statusKilobytes("VmHWM:") - before) * 1024.0);
  return 0;
}

// The client's and curl's download over one transport, named after it.
void registerBenchmarks(const Download& download, const std::string& transport) {
  const auto throughput = [](benchmark::State& state) { state.SetBytesProcessed(state.iterations() * kDocumentSize); };
  benchmark::RegisterBenchmark((kClientDownload + transport).c_str(),
                               [&download, throughput](benchmark::State& state) {
                                 for (auto _ : state) {
                                   const std::unique_ptr<QTemporaryFile> into = documentFile();
                                   const Clock::time_point start = Clock::now();
                                   fetchWithClient(download, *into);
                                   state.SetIterationTime(secondsSince(start));
                                 }
                                 throughput(state);
                               })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((kCurlDownload + transport).c_str(),
                               [&download, throughput](benchmark::State& state) {
                                 for (auto _ : state) state.SetIterationTime(fetchWithCurl(download));
                                 throughput(state);
                               })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

// For example, 0.03 s for the 15 MiB document is 500 MiB/s.
double mebibytesPerSecond(double seconds) { return kDocumentSize / seconds / 1'048'576; }

std::string throughputOf(double seconds) { return fixed(mebibytesPerSecond(seconds), 0) + " MiB/s"; }

void printFigures(const CollectingReporter& results, double peakBytes) {
  const auto client = results.seconds(kClientDownload + std::string(kHttps));
  const auto curl = results.seconds(kCurlDownload + std::string(kHttps));
  const auto plainClient = results.seconds(kClientDownload + std::string(kHttp));
  const auto plainCurl = results.seconds(kCurlDownload + std::string(kHttp));
  if (client && curl && plainClient && plainCurl) {
    const double share = *curl / *client;
    printRow({"Document download, 15 MiB over loopback",
              throughputOf(*client) + " (HTTP: " + throughputOf(*plainClient) + ")",
              throughputOf(*curl) + " (curl; HTTP: " + throughputOf(*plainCurl) + ")",
              fixed(share, 2) + " (HTTP: " + fixed(*plainCurl / *plainClient, 2) + ")",
              "≥ " + fixed(kLeastShareOfCurl, 2) + " of curl", share >= kLeastShareOfCurl});
  }
  const double factor = peakBytes / kDocumentSize;
  printRow({"Document download, peak memory (a process of its own)", fixed(peakBytes / 1'048'576, 1) + " MiB",
            "15.0 MiB (document)", fixed(factor, 2), "≤ " + fixed(kMostPeakBytes / 1'048'576, 0) + " MiB",
            peakBytes <= kMostPeakBytes});
}

// Links a device, queues one document for it and takes that job, whose URL the downloads then use.
// The job has to be queued after linking, because it is addressed to the device's id.
Download prepare(const DevService& service) {
  const AgentClient client = service.client();
  const DevService::Device device = service.link(client);
  service.enqueue(device, kPrinter, pdfOfSize(kDocumentSize));
  const std::optional<PrintJob> job = testing::await(client.forDevice(device.deviceToken).nextJob({}));
  if (!job) throw std::runtime_error(kNoJob);
  return Download{client, device, *job, service.authorityFile()};
}

}  // namespace
}  // namespace sendora::bench

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  using sendora::bench::DevService;
  try {
    if (argc == 2 && std::string(argv[1]) == sendora::bench::kPeakSwitch) {
      return sendora::bench::measurePeakOfOneDownload();
    }
    const DevService secure(DevService::Transport::https);
    const DevService plain(DevService::Transport::http);
    const sendora::bench::Download overTls = sendora::bench::prepare(secure);
    const sendora::bench::Download overPlain = sendora::bench::prepare(plain);
    const double peakBytes = sendora::bench::peakBytesOfDownload(overTls);
    sendora::bench::registerBenchmarks(overTls, sendora::bench::kHttps);
    sendora::bench::registerBenchmarks(overPlain, sendora::bench::kHttp);
    sendora::bench::CollectingReporter results;
    sendora::bench::runBenchmarks(argc, argv, results);
    sendora::bench::printFigures(results, peakBytes);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "download_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
