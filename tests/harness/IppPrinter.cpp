/*
 * Runs ippeveprinter as a child process and steers it by three routes: control files in a
 * temporary folder that its print command shares, the printer's web page for toner, and IPP for
 * its state reasons. The constructor lays out the control files and then tries ports until one
 * start() succeeds. Later calls read or change files in the folder, or ask the running printer, so
 * most of them mean something only after isReady(). The destructor lets held jobs go before it
 * stops the child, and the folder goes last.
 */
#include "harness/IppPrinter.h"

#include <cups/cups.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QUrl>
#include <QUrlQuery>
#include <atomic>
#include <memory>

#include "harness/LoopbackListener.h"

namespace sendora::harness {
namespace {

constexpr auto kProgram = "/usr/sbin/ippeveprinter";
constexpr auto kPrintCommand = SENDORA_IPP_PRINT_COMMAND;
// Carries the control folder's path through ippeveprinter's environment to the print command.
constexpr auto kControlVariable = "SENDORA_PRINTER_CONTROL";
// scripts/test's DNS-SD: the tests' own system bus, and why avahi is
// missing on it when it is.
constexpr auto kSystemBusVariable = "DBUS_SYSTEM_BUS_ADDRESS";
constexpr auto kDnsSdUnavailableVariable = "SENDORA_TEST_DNSSD_UNAVAILABLE";
constexpr auto kNoPrivateBus =
    "no system bus of the tests' own (scripts/test starts one); the computer's DNS-SD is not the tests'";
// ippeveprinter's -f for each kind of printer.
constexpr auto kPdfAndRaster = "application/pdf,image/pwg-raster";
constexpr auto kRasterOnly = "image/pwg-raster";
constexpr auto kUri = "ipp://127.0.0.1:%1/ipp/print";
constexpr auto kLoopback = "127.0.0.1";
constexpr auto kSupplies = "/supplies";
constexpr auto kStateReasons = "printer-state-reasons";
constexpr auto kNoReason = "none";
// ippeveprinter's supplies, in its order: the waste toner tank (kept at the
// level it starts with) and the black toner.
constexpr int kWasteTonerLevel = 25;
// Another process may take the free port between the look and ippeveprinter's bind.
constexpr int kAttempts = 5;
constexpr int kPatienceMs = 30'000;
constexpr int kPollMs = 20;
constexpr int kStopMs = 10'000;

// Together with the process ID this keeps names apart, both within one test program and between
// several that run at once on the same bus.
std::atomic<int> made{0};

int freePort() {
  const testing::LoopbackListener probe = testing::listenOnLoopback(1);
  if (probe.fd >= 0) ::close(probe.fd);
  return probe.port;
}

// Creates the file if it is missing, so an empty `text` is a way to make an empty file. The QFile
// closes on return, so the text is written out before the caller goes on.
bool append(const QString& path, const QByteArray& text) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(text) == text.size();
}

}  // namespace

// An explicit reason from the environment wins over the general one about the missing bus.
QString IppPrinter::unavailableReason() {
  if (qEnvironmentVariableIsSet(kDnsSdUnavailableVariable)) return qEnvironmentVariable(kDnsSdUnavailableVariable);
  if (!qEnvironmentVariableIsSet(kSystemBusVariable)) return kNoPrivateBus;
  return {};
}

IppPrinter::IppPrinter(const QString& prefix, Formats formats)
    : name_(QString("%1_%2_%3").arg(prefix).arg(::getpid()).arg(made++)), formats_(formats) {
  // Leaves ready_ false without starting a child, so nothing is announced on a bus that is not the
  // tests' own.
  if (!unavailableReason().isEmpty() || !folder_.isValid()) return;
  // Both files exist before the child does, so the print command finds them from the first job on.
  if (!append(controlFile("report"), {}) || !append(controlFile("passed"), "0\n")) return;
  // Each attempt picks a new port, since the last one may have been taken; the first that answers
  // ends the loop.
  for (int attempt = 0; attempt < kAttempts && !ready_; ++attempt) ready_ = start(freePort());
}

// release() comes first so that a print command waiting on `held` can end. stop() waits for the
// child, and folder_, declared before process_, is destroyed after it.
IppPrinter::~IppPrinter() {
  release();
  stop();
}

// Returns true once the port accepts a connection. port_ is set first because answers() and uri()
// read it.
bool IppPrinter::start(int port) {
  port_ = port;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Added to the test's whole environment, so the child also gets the address of the tests' system
  // bus.
  environment.insert(kControlVariable, folder_.path());
  process_.setProcessEnvironment(environment);
  // Its log, for a person looking into a failed test.
  process_.setStandardOutputFile(QProcess::nullDevice());
  // Opened afresh at each start: after a restart the log holds the last run alone.
  process_.setStandardErrorFile(controlFile("log"));
  // A test that crashes takes its printers with it.
  process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
  // Spool and TLS keys in the printer's folder: none of the computer's.
  process_.start(kProgram,
                 {"-p", QString::number(port_), "-d", folder_.path(), "-K", folder_.path(), "-f",
                  formats_ == Formats::pdfAndRaster ? kPdfAndRaster : kRasterOnly, "-c", kPrintCommand, name_});
  // Tells only that the program was launched; the loop below waits until it listens.
  if (!process_.waitForStarted(kPatienceMs)) return false;
  const QDeadlineTimer deadline(kPatienceMs);
  while (!answers()) {
    // waitForFinished is also the pause between looks: it returns false after 20 ms while the
    // child lives, and true at once if it has exited, so a child that could not start is not
    // polled for the full 30 seconds.
    if (deadline.hasExpired() || process_.waitForFinished(kPollMs)) {
      stop();
      return false;
    }
  }
  return true;
}

// A bare TCP connect, closed again without sending a request.
bool IppPrinter::answers() const {
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port_));
  const bool connected = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(probe);
  return connected;
}

QString IppPrinter::uri() const { return QString(kUri).arg(port_); }

// The file's existence is the whole signal; release() takes it away and does nothing when no hold
// is set.
bool IppPrinter::hold() { return append(controlFile("held"), {}); }

void IppPrinter::release() { QFile::remove(controlFile("held")); }

// Lines are added, never replaced, so several reports made in a row keep their order.
bool IppPrinter::report(const QString& line) { return append(controlFile("report"), line.toUtf8() + '\n'); }

bool IppPrinter::setTonerLevel(int percent) {
  // The supplies page's form, sent as the browser sends it.
  QUrlQuery form;
  form.addQueryItem("supply0", QString::number(kWasteTonerLevel));
  form.addQueryItem("supply1", QString::number(percent));
  httplib::Client page(kLoopback, port_);
  // For a level of 3 this asks for /supplies?supply0=25&supply1=3.
  const httplib::Result sent = page.Get(std::string(kSupplies) + "?" + form.toString(QUrl::FullyEncoded).toStdString());
  return sent && sent->status == 200;
}

// Empty when the printer has no reasons, but also when it cannot be reached or does not answer: a
// test that expects no reasons should know the printer is up.
QStringList IppPrinter::reasons() const {
  const std::unique_ptr<http_t, decltype(&httpClose)> connection(
      httpConnect2(kLoopback, port_, nullptr, AF_INET, HTTP_ENCRYPTION_IF_REQUESTED, 1, kPatienceMs, nullptr),
      &httpClose);
  if (!connection) return {};
  // The printer's state reasons alone.
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri().toUtf8().constData());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, kStateReasons);
  // cupsDoRequest frees the request itself, so only the connection and the response need owners
  // here.
  const std::unique_ptr<ipp_t, decltype(&ippDelete)> response(
      cupsDoRequest(connection.get(), request, QUrl(uri()).path().toUtf8().constData()), &ippDelete);
  // The attribute and its strings belong to the response; the list below takes copies that outlive
  // it.
  ipp_attribute_t* found = response ? ippFindAttribute(response.get(), kStateReasons, IPP_TAG_KEYWORD) : nullptr;
  QStringList reasons;
  for (int i = 0; found && i < ippGetCount(found); ++i) {
    if (qstrcmp(ippGetString(found, i, nullptr), kNoReason) != 0) reasons << ippGetString(found, i, nullptr);
  }
  return reasons;
}

QList<IppPrinter::Printout> IppPrinter::printouts() const {
  QFile printed(controlFile("printed"));
  // The file is not there until a first job has been recorded, which reads as no printouts.
  if (!printed.open(QIODevice::ReadOnly)) return {};
  // "<job> <pages> <copies>" a line, as the print command writes them.
  QList<Printout> printouts;
  for (const QByteArray& line : printed.readAll().split('\n')) {
    const QList<QByteArray> fields = line.split(' ');
    // "7 3 2" becomes {3, 2}: the job number is dropped. The empty piece after the last newline
    // fails the size check.
    if (fields.size() == 3) printouts.append({fields[1].toInt(), fields[2].toInt()});
  }
  return printouts;
}

// Asks with SIGTERM, waits up to ten seconds, then kills. Calling it again is harmless, so the
// destructor may follow a test's own stop().
void IppPrinter::stop() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  if (!process_.waitForFinished(kStopMs)) {
    process_.kill();
    process_.waitForFinished(kStopMs);
  }
}

// Makes one attempt on the same port, not a new one, because queues already made hold the old
// uri().
bool IppPrinter::restart() {
  stop();
  ready_ = start(port_);
  return ready_;
}

}  // namespace sendora::harness
