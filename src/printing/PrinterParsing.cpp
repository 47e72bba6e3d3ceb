#include "printing/PrinterParsing.h"

#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <initializer_list>

#include "printing/PrinterCondition.h"
#include "support/Text.h"

namespace sendora::printerparsing {
namespace {

using text::containsAny;
using text::contractString;
using text::lowercased;
using text::trimmed;

constexpr auto kStateIdle = LocalPrinter::kStateIdle;
constexpr auto kStatePrinting = LocalPrinter::kStatePrinting;
constexpr auto kStateProblem = LocalPrinter::kStateProblem;
constexpr auto kStateUnavailable = "Printer state unavailable";
constexpr auto kConnectionUsb = "usb";
constexpr auto kConnectionBluetooth = "bluetooth";
constexpr auto kConnectionNetwork = "network";
constexpr auto kConnectionOther = "other";

constexpr auto kRequestPrefix = QLatin1StringView("request id is ");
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

constexpr std::initializer_list<const char*> kProblemWords{
    "failed",        "paused",      "disabled",    "offline",   "unable",    "error",       "stopped",
    "not connected", "unavailable", "media-empty", "media-jam", "paper-out", "toner-empty", "connecting-to-device",
    "door-open",     "cover-open",  "timed-out",   "-report",   "-warning",  "toner-low",   "marker-supply-low"};

constexpr std::array<QLatin1StringView, 8> kNetworkSchemes{
    QLatin1StringView("dnssd"), QLatin1StringView("ipp"),    QLatin1StringView("ipps"), QLatin1StringView("http"),
    QLatin1StringView("https"), QLatin1StringView("socket"), QLatin1StringView("lpd"),  QLatin1StringView("smb")};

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

QString withDevicesHidden(const QString& line) {
  static const QRegularExpression uri(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*://\\S+"),
                                      QRegularExpression::UseUnicodePropertiesOption);
  return QString(line).replace(uri, kDevicePlaceholder);
}

// Once a reason reads as blocked, only a blocked reason about a filter or
// driver may displace it.
bool replacesReason(const LocalPrinter& printer, const QString& message) {
  return !PrinterCondition::of(&printer).isBlocked() || PrinterCondition::outranksBlockedReason(message);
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
    const bool isStatusLine =
        statusExpected_ && !trimmedLine.isEmpty() && (!trimmedLine.contains(u':') || hasProblem(trimmedLine));
    statusExpected_ = statusExpected_ && trimmedLine.isEmpty();
    if (trimmedLine.startsWith(kDescriptionLabel)) {
      const QString description = trimmed(trimmedLine.mid(kDescriptionLabel.size()));
      if (!description.isEmpty()) current_->displayName = contractString(description);
    } else if (trimmedLine.startsWith(kMakeModelLabel)) {
      current_->makeModel = contractString(trimmed(trimmedLine.mid(kMakeModelLabel.size())));
    } else if (isStatusLine || hasProblem(trimmedLine)) {
      readStatus(trimmedLine);
    }
  }

 private:
  void readHeader(const QString& line) {
    const QStringList words = text::words(line);
    current_ = words.size() < 2 ? nullptr : findNamed(printers_, words[1]);
    statusExpected_ = true;
    if (current_ == nullptr) return;
    const QString rest = words.mid(2).join(u' ');
    current_->state = rest.startsWith(kPrintingPrefix) ? kStatePrinting : hasProblem(rest) ? kStateProblem : kStateIdle;
    current_->stateReason = current_->state == kStateProblem ? contractString(rest) : QString();
  }

  void readStatus(const QString& trimmedLine) {
    const auto labelled = [&](QLatin1StringView label) { return trimmedLine.startsWith(label); };
    if (std::any_of(kFieldLabels.begin(), kFieldLabels.end(), labelled)) return;
    if (hasProblem(trimmedLine)) current_->state = kStateProblem;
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
    if (LocalPrinter* printer = findNamed(printers, pieces[0])) printer->connection = connection(pieces[1]);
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

bool isJobNumber(const QString& text) {
  const auto isDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
  return !text.isEmpty() && std::all_of(text.begin(), text.end(), isDigit) &&
         std::any_of(text.begin(), text.end(), [](QChar c) { return c != u'0'; });
}

}  // namespace

QList<LocalPrinter> parse(const QString& queues, const QString& defaultOutput, const QString& details,
                          const QString& devices) {
  QList<LocalPrinter> printers = destinations(queues, defaultName(defaultOutput));
  StatusBlocks blocks(printers);
  for (const QString& line : text::lines(details)) blocks.read(line);
  readDevices(printers, devices);
  sortDefaultFirst(printers);
  return printers;
}

bool hasProblem(const QString& text) { return containsAny(lowercased(text), kProblemWords); }

QString connection(const QString& uri) {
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

std::optional<QString> jobID(const QString& output, const QString& queue) {
  const QString prefix = queue + u'-';
  for (const QString& line : text::lines(output)) {
    if (!line.startsWith(kRequestPrefix)) continue;
    const QStringList words = text::words(line.mid(kRequestPrefix.size()));
    if (words.isEmpty()) continue;
    const QString& candidate = words.front();
    if (candidate.startsWith(prefix) && isJobNumber(candidate.mid(prefix.size()))) return candidate;
  }
  return std::nullopt;
}

bool namesJob(const QString& list, const QString& id) {
  const QStringList lines = text::lines(list);
  return std::any_of(lines.begin(), lines.end(), [&](const QString& line) {
    const QStringList words = text::words(line);
    return !words.isEmpty() && words.front() == id;
  });
}

}  // namespace sendora::printerparsing
