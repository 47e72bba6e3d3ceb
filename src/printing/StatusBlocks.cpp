#include "printing/StatusBlocks.h"

#include <QLatin1StringView>
#include <QString>
#include <algorithm>
#include <array>
#include <optional>

#include "printing/PrinterCondition.h"
#include "printing/ProblemWords.h"
#include "support/Text.h"

namespace sendora::printerparsing {
namespace {

using text::contractString;
using text::trimmed;

constexpr auto kHeaderPrefix = QLatin1StringView("printer ");
constexpr auto kPrintingPrefix = QLatin1StringView("now printing ");
constexpr auto kDescriptionLabel = QLatin1StringView("Description:");
constexpr auto kMakeModelLabel = QLatin1StringView("Make and Model:");
constexpr auto kLocationLabel = QLatin1StringView("Location:");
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

// Whether `text` begins with the ASCII `prefix`; compared inline, as the
// walk asks this of every line.
bool startsWith(QStringView text, QLatin1StringView prefix) {
  if (text.size() < prefix.size()) return false;
  for (qsizetype at = 0; at < prefix.size(); ++at) {
    if (text[at].unicode() != prefix[at].unicode()) return false;
  }
  return true;
}

bool isFieldLine(QStringView trimmedLine) {
  if (trimmedLine.isEmpty()) return false;
  const auto labelled = [&](QLatin1StringView label) {
    return label.front() == trimmedLine.front() && startsWith(trimmedLine, label);
  };
  return std::any_of(kFieldLabels.begin(), kFieldLabels.end(), labelled);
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

bool isSchemeCharacter(QChar c) {
  const char16_t code = c.unicode();
  return (code >= u'a' && code <= u'z') || (code >= u'A' && code <= u'Z') || (code >= u'0' && code <= u'9') ||
         code == u'+' || code == u'.' || code == u'-';
}

bool isAsciiLetter(QChar c) { return isSchemeCharacter(c) && c.isLetter(); }

// Every match of [A-Za-z][A-Za-z0-9+.-]*://\S+ replaced, where \S is any
// character without Unicode's White_Space property. Written out rather than
// left to the regular-expression engine, whose \s still holds U+180E, which
// has not been white space since Unicode 6.3.
QString withDevicesHidden(QStringView line) {
  QString hidden;
  qsizetype copied = 0;
  for (qsizetype mark = line.indexOf(kAddressMark); mark >= 0; mark = line.indexOf(kAddressMark, mark + 1)) {
    if (mark < copied) continue;
    qsizetype begin = mark;
    while (begin > copied && isSchemeCharacter(line[begin - 1])) --begin;
    while (begin < mark && !isAsciiLetter(line[begin])) ++begin;
    qsizetype end = mark + kAddressMark.size();
    while (end < line.size() && !text::isWhitespaceOrLineBreak(line[end])) ++end;
    if (begin == mark || end == mark + kAddressMark.size()) continue;
    hidden += line.sliced(copied, begin - copied);
    hidden += QLatin1StringView(kDevicePlaceholder);
    copied = end;
  }
  if (copied == 0) return line.toString();
  hidden += line.sliced(copied);
  return hidden;
}

// Once a reason reads as blocked, only a blocked reason about a filter or
// driver may displace it.
bool replacesReason(const Destination& destination, const QString& message) {
  return !PrinterCondition::of(*destination.state, destination.stateReason).isBlocked() ||
         PrinterCondition::outranksBlockedReason(message);
}

}  // namespace

void StatusBlocks::read(QStringView line) {
  if (continuesFreeText(line)) return;
  if (startsWith(line, kHeaderPrefix)) return readHeader(line);
  const QStringView trimmedLine = trimmed(line);
  // Even in a block of no listed queue: its description could hold a header.
  if (startsWith(trimmedLine, kDescriptionLabel)) return readDescription(trimmedLine);
  // The owner's words too (lpadmin -L, or a network printer's own), and a
  // field line that never carries the status.
  if (startsWith(trimmedLine, kLocationLabel)) {
    statusExpected_ = false;
    freeTextUntilField_ = true;
    return;
  }
  if (current_ == nullptr) return;
  // The line as it is judged: without CUPS's notes about itself, which are
  // looked for only in a line with a problem word, as they all have one
  // (their -report or -warning) where they could count.
  QStringView judged = trimmedLine;
  std::optional<QString> kept;
  // Looked for at most once a line, and only where the answer counts.
  std::optional<bool> problem;
  const auto hasProblemWord = [&] {
    if (problem) return *problem;
    problem = hasProblem(trimmedLine);
    if (*problem) kept = withoutBookkeeping(trimmedLine);
    if (kept) {
      judged = *kept;
      problem = hasProblem(judged);
    }
    return *problem;
  };
  const bool isStatusLine =
      statusExpected_ && !trimmedLine.isEmpty() && (!trimmedLine.contains(u':') || hasProblemWord());
  statusExpected_ = statusExpected_ && trimmedLine.isEmpty();
  if (startsWith(trimmedLine, kMakeModelLabel)) {
    current_->makeModel = trimmed(trimmedLine.sliced(kMakeModelLabel.size()));
    return;
  }
  const bool isProblem = hasProblemWord();
  if ((!isStatusLine && !isProblem) || judged.isEmpty()) return;
  if (isFieldLine(judged)) return;
  readStatus(judged, isProblem);
}

// The header's words after the name make its state, joined by single
// spaces whatever whitespace stood between them.
void StatusBlocks::readHeader(QStringView line) {
  QStringView words = line;
  takeWord(words);
  const QStringView name = takeWord(words);
  current_ = name.isEmpty() ? nullptr : destinations_.find(name);
  statusExpected_ = true;
  if (current_ != nullptr && current_->isDescribed) current_ = nullptr;
  if (current_ == nullptr) return;
  current_->isDescribed = true;
  rest_.clear();
  for (QStringView word = takeWord(words); !word.isEmpty(); word = takeWord(words)) {
    if (!rest_.empty()) rest_ += u' ';
    rest_.append(word.utf16(), word.size());
  }
  const QStringView rest(rest_);
  const StateTexts& texts = StateTexts::shared();
  const bool printing = rest.startsWith(kPrintingPrefix);
  const bool problem = !printing && hasProblem(rest);
  current_->state = printing ? &texts.printing : problem ? &texts.problem : &texts.idle;
  current_->stateReason = problem ? contractString(rest.toString()) : QString();
}

void StatusBlocks::readDescription(QStringView trimmedLine) {
  statusExpected_ = false;
  const auto record = current_ == nullptr ? records_.constEnd() : records_.constFind(current_->name.toString());
  freeTextUntilField_ = record == records_.constEnd();
  descriptionLinesLeft_ =
      freeTextUntilField_ ? 0 : std::count_if(record->info.begin(), record->info.end(), text::isLineBreak);
  if (current_ == nullptr) return;
  const QStringView description = trimmed(trimmedLine.sliced(kDescriptionLabel.size()));
  if (!description.isEmpty()) current_->description = description;
}

bool StatusBlocks::continuesFreeText(QStringView line) {
  if (descriptionLinesLeft_ > 0) {
    --descriptionLinesLeft_;
    return true;
  }
  if (!freeTextUntilField_) return false;
  freeTextUntilField_ = !(line.startsWith(u'\t') && line.contains(u':'));
  return freeTextUntilField_;
}

void StatusBlocks::readStatus(QStringView trimmedLine, bool problem) {
  if (problem) current_->state = &StateTexts::shared().problem;
  const QString message = contractString(withDevicesHidden(trimmedLine));
  if (replacesReason(*current_, message)) current_->stateReason = message;
}

}  // namespace sendora::printerparsing
