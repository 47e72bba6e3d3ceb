#include "printing/PrinterParsing.h"

#include <QHash>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <vector>

#include "printing/PrinterCondition.h"
#include "support/Text.h"

namespace sendora::printerparsing {
namespace {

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

// The ASCII characters a problem word begins with.
constexpr std::array<bool, 128> kProblemWordStarts = [] {
  std::array<bool, 128> starts{};
  for (const QLatin1StringView word : kProblemWords) starts[word.front().unicode()] = true;
  return starts;
}();

constexpr std::array<QLatin1StringView, 8> kNetworkSchemes{
    QLatin1StringView("dnssd"), QLatin1StringView("ipp"),    QLatin1StringView("ipps"), QLatin1StringView("http"),
    QLatin1StringView("https"), QLatin1StringView("socket"), QLatin1StringView("lpd"),  QLatin1StringView("smb")};

char16_t exact(char16_t code) { return code; }

char16_t asciiLowercased(char16_t code) { return code >= u'A' && code <= u'Z' ? code + (u'a' - u'A') : code; }

// Whether `text`, each character passed through `map`, begins with the
// ASCII `prefix`; compared inline, as the parser asks this of every line.
bool startsWith(QStringView text, QLatin1StringView prefix, char16_t (*map)(char16_t) = exact) {
  if (text.size() < prefix.size()) return false;
  for (qsizetype at = 0; at < prefix.size(); ++at) {
    if (map(text[at].unicode()) != prefix[at].unicode()) return false;
  }
  return true;
}

std::optional<QString> defaultName(const QString& defaultOutput) {
  for (const QString& line : text::lines(defaultOutput)) {
    const QString trimmedLine = trimmed(line);
    if (trimmedLine.startsWith(kDefaultPrefix)) return trimmed(trimmedLine.mid(kDefaultPrefix.size()));
  }
  return std::nullopt;
}

// A name that would read as an option is no queue of ours: no job can name
// it, and no tool is ever handed it.
bool isValidName(const QString& name) {
  return !name.isEmpty() && name.size() <= text::kContractedLength && !text::containsWhitespaceOrLineBreak(name) &&
         !name.startsWith(kErrorPrefix) && !readsAsOption(name);
}

// The destinations in first-seen order, indexed by name: a print server may
// list thousands of queues, and every header and device line looks one up.
class Destinations {
 public:
  Destinations(const QString& queues, const std::optional<QString>& defaultName) {
    for (const QString& line : text::lines(queues)) {
      const QString name = text::trimmedOfWhitespaceAndLineBreaks(line);
      if (!isValidName(name) || indexByName_.contains(name)) continue;
      indexByName_.insert(name, printers_.size());
      printers_.append(
          LocalPrinter{name, name, defaultName == name, kStateProblem, {}, kStateUnavailable, kConnectionOther});
    }
  }

  LocalPrinter* find(const QString& name) {
    const auto found = indexByName_.constFind(name);
    return found == indexByName_.constEnd() ? nullptr : &printers_[*found];
  }

  QList<LocalPrinter> take() && { return std::move(printers_); }

 private:
  QList<LocalPrinter> printers_;
  QHash<QString, qsizetype> indexByName_;
};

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
  explicit StatusBlocks(Destinations& printers) : printers_(printers) {}

  void read(QStringView line) {
    if (startsWith(line, kHeaderPrefix)) return readHeader(line.toString());
    if (current_ == nullptr) return;
    const QStringView trimmedLine = trimmed(line);
    const bool statusExpected = statusExpected_;
    statusExpected_ = statusExpected_ && trimmedLine.isEmpty();
    if (startsWith(trimmedLine, kDescriptionLabel)) {
      const QStringView description = trimmed(trimmedLine.sliced(kDescriptionLabel.size()));
      if (!description.isEmpty()) current_->displayName = contractString(description.toString());
    } else if (startsWith(trimmedLine, kMakeModelLabel)) {
      current_->makeModel = contractString(trimmed(trimmedLine.sliced(kMakeModelLabel.size())).toString());
    } else if (!isFieldLine(trimmedLine)) {
      readStatus(trimmedLine, statusExpected);
    }
  }

 private:
  void readHeader(const QString& line) {
    const QStringList words = text::words(line);
    current_ = words.size() < 2 ? nullptr : printers_.find(words[1]);
    statusExpected_ = true;
    if (current_ == nullptr) return;
    const QString rest = words.mid(2).join(u' ');
    current_->state = rest.startsWith(kPrintingPrefix) ? kStatePrinting : hasProblem(rest) ? kStateProblem : kStateIdle;
    current_->stateReason = current_->state == kStateProblem ? contractString(rest) : QString();
  }

  // A field line is never a status, whatever it holds; the problem words
  // are looked for only in the other lines.
  static bool isFieldLine(QStringView trimmedLine) {
    const auto labelled = [&](QLatin1StringView label) { return startsWith(trimmedLine, label); };
    return std::any_of(kFieldLabels.begin(), kFieldLabels.end(), labelled);
  }

  void readStatus(QStringView trimmedLine, bool statusExpected) {
    const bool problem = hasProblem(trimmedLine);
    const bool isStatusLine = statusExpected && !trimmedLine.isEmpty() && (!trimmedLine.contains(u':') || problem);
    if (!isStatusLine && !problem) return;
    if (problem) current_->state = kStateProblem;
    const QString message = contractString(withDevicesHidden(trimmedLine.toString()));
    if (replacesReason(*current_, message)) current_->stateReason = message;
  }

  Destinations& printers_;
  LocalPrinter* current_ = nullptr;
  bool statusExpected_ = false;
};

void readDevices(Destinations& printers, const QString& devices) {
  for (const QString& line : text::lines(devices)) {
    if (!line.startsWith(kDevicePrefix)) continue;
    const QStringList pieces = line.mid(kDevicePrefix.size()).split(kDeviceSeparator);
    if (pieces.size() != 2) continue;
    if (LocalPrinter* printer = printers.find(pieces[0])) printer->connection = connection(pieces[1]);
  }
}

// Unicode scalar values after canonical composition, so that a name spelled
// with combining marks sorts with its composed twin.
QList<uint> sortKey(const QString& name) { return name.normalized(QString::NormalizationForm_C).toUcs4(); }

// Each key is built once, not once per comparison.
QList<LocalPrinter> sortedDefaultFirst(QList<LocalPrinter> printers) {
  struct Entry {
    bool isDefault;
    QList<uint> key;
    qsizetype index;
  };
  std::vector<Entry> entries;
  entries.reserve(printers.size());
  for (qsizetype index = 0; index < printers.size(); ++index) {
    entries.push_back({printers[index].isDefault, sortKey(printers[index].name), index});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& left, const Entry& right) {
    if (left.isDefault != right.isDefault) return left.isDefault;
    return left.key < right.key;
  });
  QList<LocalPrinter> sorted;
  sorted.reserve(printers.size());
  for (const Entry& entry : entries) sorted.append(std::move(printers[entry.index]));
  return sorted;
}

bool isJobNumber(const QString& text) {
  const auto isDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
  return !text.isEmpty() && std::all_of(text.begin(), text.end(), isDigit) &&
         std::any_of(text.begin(), text.end(), [](QChar c) { return c != u'0'; });
}

}  // namespace

QList<LocalPrinter> parse(const QString& queues, const QString& defaultOutput, const QString& details,
                          const QString& devices) {
  Destinations printers(queues, defaultName(defaultOutput));
  StatusBlocks blocks(printers);
  text::forEachLine(details, [&](QStringView line) { blocks.read(line); });
  readDevices(printers, devices);
  return sortedDefaultFirst(std::move(printers).take());
}

bool hasProblem(QStringView text) {
  // Every status line passes through here. ASCII text is lower-cased on the
  // fly, other text fully first; then one walk tries only the words that
  // begin with the character at hand.
  const bool isAscii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
  const QString lower = isAscii ? QString() : lowercased(text);
  const QStringView view = isAscii ? text : QStringView(lower);
  for (qsizetype at = 0; at < view.size(); ++at) {
    const char16_t code = asciiLowercased(view[at].unicode());
    if (code >= kProblemWordStarts.size() || !kProblemWordStarts[code]) continue;
    const QStringView rest = view.sliced(at);
    const auto startsRest = [&](QLatin1StringView word) {
      return word.front().unicode() == code && startsWith(rest, word, asciiLowercased);
    };
    if (std::any_of(kProblemWords.begin(), kProblemWords.end(), startsRest)) return true;
  }
  return false;
}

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

bool readsAsOption(const QString& argument) { return argument.startsWith(u'-'); }

bool namesJob(const QString& list, const QString& id) {
  const QStringList lines = text::lines(list);
  return std::any_of(lines.begin(), lines.end(), [&](const QString& line) {
    const QStringList words = text::words(line);
    return !words.isEmpty() && words.front() == id;
  });
}

}  // namespace sendora::printerparsing
