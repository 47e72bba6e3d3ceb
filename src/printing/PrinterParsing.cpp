#include "printing/PrinterParsing.h"

#include <QHash>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "printing/PrinterCondition.h"
#include "support/Text.h"

namespace sendora::printerparsing {
namespace {

using text::contractString;
using text::lowercased;
using text::trimmed;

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
// Every device address the status lines may name has one.
constexpr auto kAddressMark = QLatin1StringView("://");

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

// Sets of problem words, one bit each by their index above.
using WordSet = std::uint32_t;
static_assert(kProblemWords.size() <= std::numeric_limits<WordSet>::digits);

// For each ASCII character, the problem words that have it, in either case,
// first, second and third. A word is tried only where its first three
// characters stand, which few places of any text are.
struct WordsWith {
  WordSet first = 0;
  WordSet second = 0;
  WordSet third = 0;
};
constexpr std::array<WordsWith, 128> kWordsWith = [] {
  std::array<WordsWith, 128> table{};
  const auto add = [&](QLatin1Char character, WordSet WordsWith::*position, WordSet word) {
    const char16_t code = character.unicode();
    table[code].*position |= word;
    if (code >= u'a' && code <= u'z') table[code - (u'a' - u'A')].*position |= word;
  };
  for (std::size_t index = 0; index < kProblemWords.size(); ++index) {
    const WordSet word = WordSet{1} << index;
    add(kProblemWords[index][0], &WordsWith::first, word);
    add(kProblemWords[index][1], &WordsWith::second, word);
    add(kProblemWords[index][2], &WordsWith::third, word);
  }
  return table;
}();
static_assert(std::all_of(kProblemWords.begin(), kProblemWords.end(), [](auto word) { return word.size() >= 3; }));

// The problem words that have `character` at each of those places; none
// for a character beyond ASCII.
const WordsWith& wordsWith(QChar character) {
  static constexpr WordsWith kNone;
  return character.unicode() < kWordsWith.size() ? kWordsWith[character.unicode()] : kNone;
}

constexpr std::array<QLatin1StringView, 8> kNetworkSchemes{
    QLatin1StringView("dnssd"), QLatin1StringView("ipp"),    QLatin1StringView("ipps"), QLatin1StringView("http"),
    QLatin1StringView("https"), QLatin1StringView("socket"), QLatin1StringView("lpd"),  QLatin1StringView("smb")};

// The fixed texts a printer holds, built once: every printer then shares
// them instead of building its own.
struct FixedTexts {
  QString idle{LocalPrinter::kStateIdle};
  QString printing{LocalPrinter::kStatePrinting};
  QString problem{LocalPrinter::kStateProblem};
  QString unavailable{kStateUnavailable};
  QString usb{kConnectionUsb};
  QString bluetooth{kConnectionBluetooth};
  QString network{kConnectionNetwork};
  QString other{kConnectionOther};
};

const FixedTexts& fixedTexts() {
  static const FixedTexts texts;
  return texts;
}

char16_t exact(char16_t code) { return code; }

char16_t asciiLowercased(char16_t code) { return code >= u'A' && code <= u'Z' ? code + (u'a' - u'A') : code; }

bool isAscii(QStringView text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// Whether `text`, each character passed through `map`, begins with the
// ASCII `prefix`; compared inline, as the parser asks this of every line.
bool startsWith(QStringView text, QLatin1StringView prefix, char16_t (*map)(char16_t) = exact) {
  if (text.size() < prefix.size()) return false;
  for (qsizetype at = 0; at < prefix.size(); ++at) {
    if (map(text[at].unicode()) != prefix[at].unicode()) return false;
  }
  return true;
}

// The next word of `text` (between whitespace), which is left holding what
// follows it; empty when no word is left.
QStringView takeWord(QStringView& text) {
  const auto isWordCharacter = [](QChar c) { return !text::isWhitespace(c); };
  const auto begin = std::find_if(text.begin(), text.end(), isWordCharacter);
  const auto end = std::find_if(begin, text.end(), text::isWhitespace);
  const QStringView word(begin, end);
  text = QStringView(end, text.end());
  return word;
}

std::optional<QStringView> defaultName(QStringView defaultOutput) {
  std::optional<QStringView> name;
  text::forEachLine(defaultOutput, [&](QStringView line) {
    const QStringView trimmedLine = trimmed(line);
    if (!name && trimmedLine.startsWith(kDefaultPrefix)) name = trimmed(trimmedLine.sliced(kDefaultPrefix.size()));
  });
  return name;
}

// A name that would read as an option is no queue of ours: no job can name
// it, and no tool is ever handed it.
bool isValidName(QStringView name) {
  return !name.isEmpty() && name.size() <= text::kContractedLength &&
         std::none_of(name.begin(), name.end(), text::isWhitespaceOrLineBreak) && !name.startsWith(kErrorPrefix) &&
         !readsAsOption(name);
}

// Unicode scalar values after canonical composition, so that a name spelled
// with combining marks sorts with its composed twin. Below U+0300 no
// character composes with another and each UTF-16 unit is a scalar value,
// so a name of such characters is its own key and needs none built.
using SortKey = std::variant<std::u16string_view, QList<uint>>;

SortKey sortKey(QStringView name) {
  const bool composed = std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x300; });
  if (composed) return std::u16string_view(name.utf16(), name.size());
  return name.toString().normalized(QString::NormalizationForm_C).toUcs4();
}

bool isBefore(const SortKey& left, const SortKey& right) {
  const auto* leftUnits = std::get_if<std::u16string_view>(&left);
  const auto* rightUnits = std::get_if<std::u16string_view>(&right);
  if (leftUnits != nullptr && rightUnits != nullptr) return *leftUnits < *rightUnits;
  return std::visit(
      [](const auto& leftValues, const auto& rightValues) {
        return std::lexicographical_compare(leftValues.begin(), leftValues.end(), rightValues.begin(),
                                            rightValues.end(), [](uint l, uint r) { return l < r; });
      },
      left, right);
}

// The fixed text of the connection a lower-cased scheme makes, compared with
// `caseSensitivity`.
const QString& schemeConnection(QStringView scheme, Qt::CaseSensitivity caseSensitivity) {
  const FixedTexts& texts = fixedTexts();
  const auto contains = [&](QLatin1StringView part) { return scheme.contains(part, caseSensitivity); };
  const auto is = [&](QLatin1StringView name) { return scheme.compare(name, caseSensitivity) == 0; };
  if (contains(QLatin1StringView("usb"))) return texts.usb;
  if (is(QLatin1StringView("bluetooth")) || is(QLatin1StringView("bt"))) return texts.bluetooth;
  if (std::any_of(kNetworkSchemes.begin(), kNetworkSchemes.end(), is) || contains(QLatin1StringView("net"))) {
    return texts.network;
  }
  return texts.other;
}

// The fixed text of the connection a device address makes. An ASCII scheme
// is compared without regard to case, which for ASCII is the same as
// lower-casing it; any other is lower-cased in full first, as folding case
// would match more than lower-casing does.
const QString& connectionText(QStringView uri) {
  const qsizetype colon = uri.indexOf(u':');
  if (colon < 0) return fixedTexts().other;
  const QStringView scheme = uri.first(colon);
  if (isAscii(scheme)) return schemeConnection(scheme, Qt::CaseInsensitive);
  return schemeConnection(lowercased(scheme), Qt::CaseSensitive);
}

// What the status commands tell of one queue. Texts taken as they stand
// are views into the commands' output; the printer's strings are built
// once, when the parse is done.
struct Destination {
  QStringView name;
  bool isDefault = false;
  // One of the fixed texts.
  const QString* state = nullptr;
  QString stateReason;
  // None: the name is shown.
  QStringView description;
  std::optional<QStringView> makeModel;
  const QString* connection = nullptr;

  LocalPrinter built() const {
    const QString builtName = name.toString();
    return LocalPrinter{builtName,
                        description.isEmpty() ? builtName : contractString(description.toString()),
                        isDefault,
                        *state,
                        makeModel ? contractString(makeModel->toString()) : QString(),
                        stateReason,
                        *connection};
  }
};

// The destinations in first-seen order, indexed by name: a print server may
// list thousands of queues, and every header and device line looks one up.
// The index holds views into the queue list, which outlives the parse.
class Destinations {
 public:
  Destinations(QStringView queues, std::optional<QStringView> defaultName) {
    const FixedTexts& texts = fixedTexts();
    const qsizetype lineCount = std::count_if(queues.begin(), queues.end(), text::isLineBreak) + 1;
    destinations_.reserve(lineCount);
    indexByName_.reserve(lineCount);
    text::forEachLine(queues, [&](QStringView line) {
      const QStringView name = text::trimmedOfWhitespaceAndLineBreaks(line);
      if (!isValidName(name) || indexByName_.contains(name)) return;
      indexByName_.insert(name, qsizetype(destinations_.size()));
      destinations_.push_back(Destination{.name = name,
                                          .isDefault = defaultName == name,
                                          .state = &texts.problem,
                                          .stateReason = texts.unavailable,
                                          .description = {},
                                          .makeModel = std::nullopt,
                                          .connection = &texts.other});
    });
  }

  Destination* find(QStringView name) {
    const auto found = indexByName_.constFind(name);
    return found == indexByName_.constEnd() ? nullptr : &destinations_[*found];
  }

  // The printers, the default first, then by sortKey; each key is built
  // once, not once per comparison.
  QList<LocalPrinter> sortedDefaultFirst() const {
    std::vector<SortKey> keys;
    keys.reserve(destinations_.size());
    for (const Destination& destination : destinations_) keys.push_back(sortKey(destination.name));
    std::vector<std::size_t> order(destinations_.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t left, std::size_t right) {
      const bool leftIsDefault = destinations_[left].isDefault;
      if (leftIsDefault != destinations_[right].isDefault) return leftIsDefault;
      return isBefore(keys[left], keys[right]);
    });
    QList<LocalPrinter> printers;
    printers.reserve(qsizetype(order.size()));
    for (const std::size_t index : order) printers.append(destinations_[index].built());
    return printers;
  }

 private:
  std::vector<Destination> destinations_;
  QHash<QStringView, qsizetype> indexByName_;
};

QString withDevicesHidden(QStringView line) {
  static const QRegularExpression uri(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*://\\S+"),
                                      QRegularExpression::UseUnicodePropertiesOption);
  // Without the mark no address can match, and the line is kept as it is.
  if (!line.contains(kAddressMark)) return line.toString();
  return line.toString().replace(uri, kDevicePlaceholder);
}

// Once a reason reads as blocked, only a blocked reason about a filter or
// driver may displace it.
bool replacesReason(const Destination& destination, const QString& message) {
  return !PrinterCondition::of(*destination.state, destination.stateReason).isBlocked() ||
         PrinterCondition::outranksBlockedReason(message);
}

// Walks the long status output block by block; only the first non-empty
// line after a header can be the printer's free-text status line.
class StatusBlocks {
 public:
  explicit StatusBlocks(Destinations& destinations) : destinations_(destinations) {}

  void read(QStringView line) {
    if (startsWith(line, kHeaderPrefix)) return readHeader(line);
    if (current_ == nullptr) return;
    const QStringView trimmedLine = trimmed(line);
    const bool statusExpected = statusExpected_;
    statusExpected_ = statusExpected_ && trimmedLine.isEmpty();
    if (startsWith(trimmedLine, kDescriptionLabel)) {
      const QStringView description = trimmed(trimmedLine.sliced(kDescriptionLabel.size()));
      if (!description.isEmpty()) current_->description = description;
    } else if (startsWith(trimmedLine, kMakeModelLabel)) {
      current_->makeModel = trimmed(trimmedLine.sliced(kMakeModelLabel.size()));
    } else if (!isFieldLine(trimmedLine)) {
      readStatus(trimmedLine, statusExpected);
    }
  }

 private:
  // The header's words after the name make its state, joined by single
  // spaces whatever whitespace stood between them.
  void readHeader(QStringView line) {
    QStringView words = line;
    takeWord(words);
    const QStringView name = takeWord(words);
    current_ = name.isEmpty() ? nullptr : destinations_.find(name);
    statusExpected_ = true;
    if (current_ == nullptr) return;
    rest_.clear();
    for (QStringView word = takeWord(words); !word.isEmpty(); word = takeWord(words)) {
      if (!rest_.empty()) rest_ += u' ';
      rest_.append(word.utf16(), word.size());
    }
    const QStringView rest(rest_);
    const FixedTexts& texts = fixedTexts();
    const bool printing = rest.startsWith(kPrintingPrefix);
    const bool problem = !printing && hasProblem(rest);
    current_->state = printing ? &texts.printing : problem ? &texts.problem : &texts.idle;
    current_->stateReason = problem ? contractString(rest.toString()) : QString();
  }

  // A field line is never a status, whatever it holds; the problem words
  // are looked for only in the other lines.
  static bool isFieldLine(QStringView trimmedLine) {
    if (trimmedLine.isEmpty()) return false;
    const auto labelled = [&](QLatin1StringView label) {
      return label.front() == trimmedLine.front() && startsWith(trimmedLine, label);
    };
    return std::any_of(kFieldLabels.begin(), kFieldLabels.end(), labelled);
  }

  void readStatus(QStringView trimmedLine, bool statusExpected) {
    const bool problem = hasProblem(trimmedLine);
    const bool isStatusLine = statusExpected && !trimmedLine.isEmpty() && (!trimmedLine.contains(u':') || problem);
    if (!isStatusLine && !problem) return;
    if (problem) current_->state = &fixedTexts().problem;
    const QString message = contractString(withDevicesHidden(trimmedLine));
    if (replacesReason(*current_, message)) current_->stateReason = message;
  }

  Destinations& destinations_;
  Destination* current_ = nullptr;
  bool statusExpected_ = false;
  // The header's rest, its storage kept from one header to the next.
  std::u16string rest_;
};

// Where the device separator begins in `text` from `from` on, or -1; by its
// colon, which the search for one character finds fastest.
qsizetype separatorAt(QStringView text, qsizetype from) {
  for (qsizetype colon = text.indexOf(u':', from); colon >= 0; colon = text.indexOf(u':', colon + 1)) {
    if (text.sliced(colon).startsWith(kDeviceSeparator)) return colon;
  }
  return -1;
}

void readDevices(Destinations& destinations, QStringView devices) {
  text::forEachLine(devices, [&](QStringView line) {
    if (!line.startsWith(kDevicePrefix)) return;
    // The name and the address, split at the one separator; a line with
    // more than one is not read.
    const QStringView rest = line.sliced(kDevicePrefix.size());
    const qsizetype separator = separatorAt(rest, 0);
    if (separator < 0 || separatorAt(rest, separator + kDeviceSeparator.size()) >= 0) return;
    if (Destination* destination = destinations.find(rest.first(separator))) {
      destination->connection = &connectionText(rest.sliced(separator + kDeviceSeparator.size()));
    }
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
  Destinations destinations(queues, defaultName(defaultOutput));
  StatusBlocks blocks(destinations);
  text::forEachLine(details, [&](QStringView line) { blocks.read(line); });
  readDevices(destinations, devices);
  return destinations.sortedDefaultFirst();
}

bool hasProblem(QStringView text) {
  // Every status line passes through here. ASCII text is lower-cased on the
  // fly, other text fully first; then one walk tries only the words that
  // begin with the three characters at hand.
  const bool ascii = isAscii(text);
  const QString lower = ascii ? QString() : lowercased(text);
  const QStringView view = ascii ? text : QStringView(lower);
  // The words whose first two characters end just before `at`, and those
  // whose first character is just before it.
  WordSet twoBefore = 0;
  WordSet oneBefore = 0;
  for (qsizetype at = 0; at < view.size(); ++at) {
    const WordsWith& here = wordsWith(view[at]);
    for (WordSet words = twoBefore & here.third; words != 0; words &= words - 1) {
      if (startsWith(view.sliced(at - 2), kProblemWords[std::countr_zero(words)], asciiLowercased)) return true;
    }
    twoBefore = oneBefore & here.second;
    oneBefore = here.first;
  }
  return false;
}

QString connection(QStringView uri) { return connectionText(uri); }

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

bool readsAsOption(QStringView argument) { return argument.startsWith(u'-'); }

bool namesJob(const QString& list, const QString& id) {
  const QStringList lines = text::lines(list);
  return std::any_of(lines.begin(), lines.end(), [&](const QString& line) {
    const QStringList words = text::words(line);
    return !words.isEmpty() && words.front() == id;
  });
}

}  // namespace sendora::printerparsing
