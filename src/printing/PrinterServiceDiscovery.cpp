#include <QRegularExpression>
#include <algorithm>
#include <array>

#include "PrinterError.h"
#include "PrinterService.h"
#include "support/Text.h"

namespace sendora {
namespace {

using text::contractString;
using text::lowercased;
using text::trimmed;

constexpr auto kStateIdle = "idle";
constexpr auto kStatePrinting = "printing";
constexpr auto kStateProblem = "problem";
constexpr auto kStateUnavailable = "Printer state unavailable";
constexpr auto kConnectionUsb = "usb";
constexpr auto kConnectionBluetooth = "bluetooth";
constexpr auto kConnectionNetwork = "network";
constexpr auto kConnectionOther = "other";

constexpr auto kDefaultPrefix = QLatin1StringView("system default destination:");
constexpr auto kErrorPrefix = QLatin1StringView("lpstat:");
constexpr auto kHeaderPrefix = QLatin1StringView("printer ");
constexpr auto kPrintingPrefix = QLatin1StringView("now printing ");
constexpr auto kDescriptionLabel = QLatin1StringView("Description:");
constexpr auto kMakeModelLabel = QLatin1StringView("Make and Model:");
constexpr auto kDevicePrefix = QLatin1StringView("device for ");
constexpr auto kDeviceSeparator = QLatin1StringView(": ");
constexpr auto kDevicePlaceholder = "[device]";

// Field lines of a status block that never carry the printer's status, even
// when they hold a problem word.
constexpr std::array<QLatin1StringView, 10> kFieldLabels{
    QLatin1StringView("Connection:"),       QLatin1StringView("Interface:"),      QLatin1StringView("Location:"),
    QLatin1StringView("Printer types:"),    QLatin1StringView("Content types:"),  QLatin1StringView("Users allowed:"),
    QLatin1StringView("Forms allowed:"),    QLatin1StringView("Banner required"), QLatin1StringView("Default pitch:"),
    QLatin1StringView("Default page size:")};

constexpr std::array<QLatin1StringView, 21> kProblemWords{
    QLatin1StringView("failed"),           QLatin1StringView("paused"),
    QLatin1StringView("disabled"),         QLatin1StringView("offline"),
    QLatin1StringView("unable"),           QLatin1StringView("error"),
    QLatin1StringView("stopped"),          QLatin1StringView("not connected"),
    QLatin1StringView("unavailable"),      QLatin1StringView("media-empty"),
    QLatin1StringView("media-jam"),        QLatin1StringView("paper-out"),
    QLatin1StringView("toner-empty"),      QLatin1StringView("connecting-to-device"),
    QLatin1StringView("door-open"),        QLatin1StringView("cover-open"),
    QLatin1StringView("timed-out"),        QLatin1StringView("-report"),
    QLatin1StringView("-warning"),         QLatin1StringView("toner-low"),
    QLatin1StringView("marker-supply-low")};

constexpr std::array<QLatin1StringView, 8> kNetworkSchemes{
    QLatin1StringView("dnssd"), QLatin1StringView("ipp"),    QLatin1StringView("ipps"), QLatin1StringView("http"),
    QLatin1StringView("https"), QLatin1StringView("socket"), QLatin1StringView("lpd"),  QLatin1StringView("smb")};

constexpr auto kNotFound = "Printer not found on this Mac";
constexpr auto kDriverFailing =
    "This printer's driver on your Mac isn't working — try the Wi-Fi printer or reinstall the driver";
constexpr auto kPaused = "This printer is paused on your Mac — resume it in System Settings → Printers & Scanners";
constexpr auto kOutOfPaper = "Waiting — the printer is out of paper";
constexpr auto kPaperJam = "Waiting — clear the paper jam in your printer";
constexpr auto kDoorOpen = "Waiting — close the printer's door or cover";
constexpr auto kInkOrToner = "Waiting — check your printer's ink or toner";
constexpr auto kOffline =
    "Waiting for your printer — it looks offline or asleep. Turn it on or check its Wi-Fi; this will print "
    "automatically.";
constexpr auto kCheckPrinter = "Waiting — check your printer. This will print automatically when it is ready.";

template <std::size_t N>
bool containsAny(const QString& text, const std::array<QLatin1StringView, N>& keywords) {
  return std::any_of(keywords.begin(), keywords.end(), [&](QLatin1StringView word) { return text.contains(word); });
}

bool containsAny(const QString& text, std::initializer_list<const char*> keywords) {
  return std::any_of(keywords.begin(), keywords.end(),
                     [&](const char* word) { return text.contains(QLatin1StringView(word)); });
}

std::optional<QString> defaultName(const QString& defaultOutput) {
  for (const QString& line : text::lines(defaultOutput)) {
    const QString trimmedLine = trimmed(line);
    if (trimmedLine.startsWith(kDefaultPrefix)) return trimmed(trimmedLine.mid(kDefaultPrefix.size()));
  }
  return std::nullopt;
}

bool isValidName(const QString& name) {
  return !name.isEmpty() && name.size() <= text::kContractedLength && !text::containsWhitespaceOrLineBreak(name) &&
         !name.startsWith(kErrorPrefix);
}

QList<LocalPrinter> destinations(const QString& queues, const std::optional<QString>& defaultName) {
  QList<LocalPrinter> printers;
  for (const QString& line : text::lines(queues)) {
    const QString name = text::trimmedOfWhitespaceAndLineBreaks(line);
    if (!isValidName(name)) continue;
    const auto seen = [&](const LocalPrinter& printer) { return printer.name == name; };
    if (std::any_of(printers.begin(), printers.end(), seen)) continue;
    printers.append(
        LocalPrinter{name, name, defaultName == name, kStateProblem, {}, kStateUnavailable, kConnectionOther});
  }
  return printers;
}

LocalPrinter* find(QList<LocalPrinter>& printers, const QString& name) {
  const auto found = std::find_if(printers.begin(), printers.end(), [&](const auto& p) { return p.name == name; });
  return found == printers.end() ? nullptr : &*found;
}

QString withDevicesHidden(const QString& line) {
  static const QRegularExpression uri(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*://\\S+"),
                                      QRegularExpression::UseUnicodePropertiesOption);
  return QString(line).replace(uri, kDevicePlaceholder);
}

bool isBlocked(const PrinterCondition& condition) { return condition.kind == PrinterCondition::Kind::blocked; }

// Once a reason reads as blocked, only a later blocked reason about a filter
// or driver may displace it: the paused reason outranks a paper jam, but a
// broken driver outranks both.
bool replacesReason(const LocalPrinter& printer, const QString& message) {
  if (!isBlocked(PrinterService::condition(&printer))) return true;
  const LocalPrinter scratch{{}, {}, false, kStateProblem, {}, message, kConnectionOther};
  return isBlocked(PrinterService::condition(&scratch)) && containsAny(lowercased(message), {"filter", "driver"});
}

// Walks the long status output block by block; only the first non-empty
// line after a header can be the printer's free-text status line.
class StatusBlocks {
 public:
  explicit StatusBlocks(QList<LocalPrinter>& printers) : printers_(printers) {}

  void read(const QString& line) {
    if (line.startsWith(kHeaderPrefix)) return readHeader(line);
    if (current_ == nullptr) return;
    const QString trimmedLine = trimmed(line);
    const bool isStatusLine = statusExpected_ && !trimmedLine.isEmpty() &&
                              (!trimmedLine.contains(u':') || PrinterService::hasProblem(trimmedLine));
    statusExpected_ = statusExpected_ && trimmedLine.isEmpty();
    if (trimmedLine.startsWith(kDescriptionLabel)) {
      const QString description = trimmed(trimmedLine.mid(kDescriptionLabel.size()));
      if (!description.isEmpty()) current_->displayName = contractString(description);
    } else if (trimmedLine.startsWith(kMakeModelLabel)) {
      current_->makeModel = contractString(trimmed(trimmedLine.mid(kMakeModelLabel.size())));
    } else if (isStatusLine || PrinterService::hasProblem(trimmedLine)) {
      readStatus(trimmedLine);
    }
  }

 private:
  void readHeader(const QString& line) {
    const QStringList words = text::words(line);
    current_ = words.size() < 2 ? nullptr : find(printers_, words[1]);
    statusExpected_ = true;
    if (current_ == nullptr) return;
    const QString rest = words.mid(2).join(u' ');
    current_->state = rest.startsWith(kPrintingPrefix)   ? kStatePrinting
                      : PrinterService::hasProblem(rest) ? kStateProblem
                                                         : kStateIdle;
    current_->stateReason = current_->state == kStateProblem ? contractString(rest) : QString();
  }

  void readStatus(const QString& trimmedLine) {
    const auto labelled = [&](QLatin1StringView label) { return trimmedLine.startsWith(label); };
    if (std::any_of(kFieldLabels.begin(), kFieldLabels.end(), labelled)) return;
    if (PrinterService::hasProblem(trimmedLine)) current_->state = kStateProblem;
    const QString message = contractString(withDevicesHidden(trimmedLine));
    if (replacesReason(*current_, message)) current_->stateReason = message;
  }

  QList<LocalPrinter>& printers_;
  LocalPrinter* current_ = nullptr;
  bool statusExpected_ = false;
};

void readDevices(QList<LocalPrinter>& printers, const QString& devices) {
  for (const QString& line : text::lines(devices)) {
    if (!line.startsWith(kDevicePrefix)) continue;
    const QStringList pieces = line.mid(kDevicePrefix.size()).split(kDeviceSeparator);
    if (pieces.size() != 2) continue;
    if (LocalPrinter* printer = find(printers, pieces[0])) printer->connection = PrinterService::connection(pieces[1]);
  }
}

// Unicode scalar values after canonical composition, so that a name spelled
// with combining marks sorts with its composed twin.
QList<uint> sortKey(const QString& name) { return name.normalized(QString::NormalizationForm_C).toUcs4(); }

void sortDefaultFirst(QList<LocalPrinter>& printers) {
  std::stable_sort(printers.begin(), printers.end(), [](const LocalPrinter& left, const LocalPrinter& right) {
    if (left.isDefault != right.isDefault) return left.isDefault;
    return sortKey(left.name) < sortKey(right.name);
  });
}

}  // namespace

QCoro::Task<QList<LocalPrinter>> PrinterService::discover(std::stop_token token) const {
  const PrinterService self = *this;
  // Braced argument lists stay out of co_await expressions: GCC 12 cannot compile them there.
  const QStringList queuesArguments{"-e"}, defaultArguments{"-d"}, detailsArguments{"-l", "-p"}, devicesArguments{"-v"};
  const CommandResult queues = co_await self.runner->run(kLpstat, queuesArguments, token);
  if (queues.exitCode != 0) throw PrinterError::discoveryFailed();
  const CommandResult defaultOutput = co_await self.runner->run(kLpstat, defaultArguments, token);
  const CommandResult details = co_await self.runner->run(kLpstat, detailsArguments, token);
  if (details.exitCode != 0) throw PrinterError::discoveryFailed();
  const CommandResult devices = co_await self.runner->run(kLpstat, devicesArguments, token);
  co_return parse(queues.output, defaultOutput.output, details.output,
                  devices.exitCode == 0 ? devices.output : QString());
}

QList<LocalPrinter> PrinterService::parse(const QString& queues, const QString& defaultOutput, const QString& details,
                                          const QString& devices) {
  QList<LocalPrinter> printers = destinations(queues, defaultName(defaultOutput));
  StatusBlocks blocks(printers);
  for (const QString& line : text::lines(details)) blocks.read(line);
  readDevices(printers, devices);
  sortDefaultFirst(printers);
  return printers;
}

bool PrinterService::hasProblem(const QString& text) { return containsAny(lowercased(text), kProblemWords); }

QString PrinterService::connection(const QString& uri) {
  const qsizetype colon = uri.indexOf(u':');
  if (colon < 0) return kConnectionOther;
  const QString scheme = lowercased(uri.left(colon));
  if (scheme.contains(QLatin1StringView("usb"))) return kConnectionUsb;
  if (scheme == QLatin1StringView("bluetooth") || scheme == QLatin1StringView("bt")) return kConnectionBluetooth;
  if (std::find(kNetworkSchemes.begin(), kNetworkSchemes.end(), scheme) != kNetworkSchemes.end() ||
      scheme.contains(QLatin1StringView("net"))) {
    return kConnectionNetwork;
  }
  return kConnectionOther;
}

PrinterCondition PrinterService::condition(const LocalPrinter* printer) {
  if (printer == nullptr) return PrinterCondition::blocked(kNotFound);
  const QString reason = lowercased(printer->stateReason);
  if (containsAny(reason, {"filter", "driver"}) &&
      containsAny(reason, {"failed", "failure", "error", "missing", "not found", "unable", "could not"})) {
    return PrinterCondition::blocked(kDriverFailing);
  }
  if (containsAny(reason, {"disabled", "stopped", "paused"})) return PrinterCondition::blocked(kPaused);
  if (containsAny(reason, {"media-empty", "paper-out", "out of paper"})) return PrinterCondition::waiting(kOutOfPaper);
  if (containsAny(reason, {"media-jam", "paper jam"})) return PrinterCondition::waiting(kPaperJam);
  if (containsAny(reason, {"door-open", "cover-open"})) return PrinterCondition::waiting(kDoorOpen);
  if (containsAny(reason, {"toner", "marker-supply"})) return PrinterCondition::waiting(kInkOrToner);
  if (containsAny(reason, {"offline", "connecting", "not connected", "not responding", "timed-out",
                           "looking for printer", "unable to connect"})) {
    return PrinterCondition::waiting(kOffline);
  }
  if (printer->state == kStateProblem || containsAny(reason, {"-report", "-warning"})) {
    return PrinterCondition::waiting(kCheckPrinter);
  }
  return PrinterCondition::ready();
}

}  // namespace sendora
