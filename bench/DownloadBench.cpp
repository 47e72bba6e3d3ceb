// The 15 MiB document download through the client, against curl fetching
// the same URL from the same loopback service, and the download's peak
// memory against the document's size.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "Await.h"
#include "BenchTable.h"
#include "DevService.h"
#include "client/DeviceClient.h"

namespace sendora::bench {
namespace {

constexpr qsizetype kDocumentSize = 15 * 1'048'576;
constexpr double kLeastShareOfCurl = 0.8;
constexpr double kMostMemoryFactor = 2;
constexpr auto kPrinter = "Bench";
constexpr auto kCurl = "/usr/bin/curl";
constexpr auto kCurlFailed = "curl failed: ";
constexpr auto kNoJob = "the development service handed out no job";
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

QByteArray fetchWithClient(const Download& download) {
  // Blocks until the whole document is in memory, which is why the memory figure is taken around
  // this call.
  return testing::await(download.client.forDevice(download.device.deviceToken).document(download.job, {}));
}

// The token goes to curl on its standard input, never on its command line.
double fetchWithCurl(const Download& download) {
  QProcess curl;
  // The body goes to /dev/null, which leaves standard output to the write-out line: total seconds,
  // a space, and the byte count. "--config -" makes curl read its remaining options from standard
  // input.
  curl.start(kCurl, {"--silent", "--show-error", "--fail", "--output", "/dev/null", "--write-out",
                     "%{time_total} %{size_download}", "--config", "-"});
  curl.write("url = \"" + download.job.documentUrl.toString(QUrl::FullyEncoded).toUtf8() + "\"\n");
  curl.write("header = \"Authorization: Bearer " + download.device.deviceToken.toUtf8() + "\"\n");
  // Token and app version are sent along with the request, as curl knows nothing of the client's
  // headers.
  curl.write("header = \"X-Sendora-App-Version: " + download.client.appVersion().toUtf8() + "\"\n");
  if (!download.authorityFile.isEmpty()) curl.write("cacert = \"" + download.authorityFile.toUtf8() + "\"\n");
  // Curl reads its configuration to the end of input before it starts, so without this it would
  // wait until waitForFinished gives up.
  curl.closeWriteChannel();
  const bool finished = curl.waitForFinished();
  const QList<QByteArray> written = curl.readAllStandardOutput().split(' ');
  // An output of "0.025 15728640" splits into time and size. A missing field reads as an empty
  // array and converts to 0, so it fails the size check just as a short transfer does.
  if (!finished || curl.exitCode() != 0 || written.value(1).toLongLong() != kDocumentSize) {
    throw std::runtime_error(std::string(kCurlFailed) + curl.readAllStandardError().toStdString());
  }
  // Curl's own total, which covers connecting and the transfer but not the launch of the process.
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

// The resident memory the download adds at its peak: the kernel's
// high-water mark is reset to the present size first.
double peakBytesOfDownload(const Download& download) {
  QFile clearRefs("/proc/self/clear_refs");
  if (clearRefs.open(QIODevice::WriteOnly)) clearRefs.write("5");
  // QFile buffers what is written; closing passes the command to the kernel before the readings
  // below.
  clearRefs.close();
  const qint64 before = statusKilobytes("VmRSS:");
  benchmark::DoNotOptimize(fetchWithClient(download).size());
  // Peak minus the resident size before, from KiB to bytes: 50,000 against 20,000 KiB gives
  // 30,720,000 bytes.
  return (statusKilobytes("VmHWM:") - before) * 1024.0;
}

// The client's and curl's download over one transport, named after it.
void registerBenchmarks(const Download& download, const std::string& transport) {
  // Lets the library's own report show bytes per second beside the times.
  const auto throughput = [](benchmark::State& state) { state.SetBytesProcessed(state.iterations() * kDocumentSize); };
  benchmark::RegisterBenchmark((kClientDownload + transport).c_str(),
                               [&download, throughput](benchmark::State& state) {
                                 for (auto _ : state) {
                                   // With manual time the library counts what is passed to
                                   // SetIterationTime, here the fetch from call to complete
                                   // document.
                                   const Clock::time_point start = Clock::now();
                                   benchmark::DoNotOptimize(fetchWithClient(download).size());
                                   state.SetIterationTime(secondsSince(start));
                                 }
                                 throughput(state);
                               })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((kCurlDownload + transport).c_str(),
                               [&download, throughput](benchmark::State& state) {
                                 // Takes the time curl reports, so starting the process and piping
                                 // its options stay out of the comparison.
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
    // Both fetch the same bytes, so the throughput ratio is the inverse ratio of times: curl at
    // 0.027 s against the client at 0.03 s gives 0.9. The HTTPS share alone decides whether the
    // goal is met; the HTTP one is for information.
    const double share = *curl / *client;
    printRow({"Document download, 15 MiB over loopback",
              throughputOf(*client) + " (HTTP: " + throughputOf(*plainClient) + ")",
              throughputOf(*curl) + " (curl; HTTP: " + throughputOf(*plainCurl) + ")",
              fixed(share, 2) + " (HTTP: " + fixed(*plainCurl / *plainClient, 2) + ")",
              "≥ " + fixed(kLeastShareOfCurl, 1) + " of curl", share >= kLeastShareOfCurl});
  }
  // Printed even when a filter left benchmarks out, since the peak is measured apart from them. A
  // peak of 30 MiB gives a factor of 2.
  const double factor = peakBytes / kDocumentSize;
  printRow({"Document download, peak memory", fixed(peakBytes / 1'048'576, 1) + " MiB", "15.0 MiB (document)",
            fixed(factor, 2), "≤ " + fixed(kMostMemoryFactor, 0) + " × document", factor <= kMostMemoryFactor});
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
    // The services are declared before the downloads and so are stopped after them; they must keep
    // running until the benchmarks are over.
    const DevService secure(DevService::Transport::https);
    const DevService plain(DevService::Transport::http);
    const sendora::bench::Download overTls = sendora::bench::prepare(secure);
    const sendora::bench::Download overPlain = sendora::bench::prepare(plain);
    // Measured first, in a process that has never held a document.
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
