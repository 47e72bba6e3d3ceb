#include "support/Text.h"

#include <unicode/ubrk.h>

#include <algorithm>
#include <memory>

namespace sendora::text {
namespace {

// The result points into the caller's buffer and lives no longer than it. When everything is
// stripped, the first loop stops at the end, the second does nothing, and the view is empty.
template <typename Predicate>
QStringView trimmedBy(QStringView text, Predicate strip) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && strip(text[begin])) ++begin;
  while (end > begin && strip(text[end - 1])) --end;
  return text.sliced(begin, end - begin);
}

// Where ICU has no rules to hand, at least no scalar is split.
qsizetype wholeScalarsWithin(const QString& text, qsizetype limit) {
  const bool splitsPair = limit > 0 && text[limit - 1].isHighSurrogate() && text[limit].isLowSurrogate();
  return splitsPair ? limit - 1 : limit;
}

}  // namespace

QString contractString(const QString& text, qsizetype limit) {
  if (text.size() <= limit) return text;
  // Whether a character ends at `limit` depends on what comes before it and
  // on the one character after it (two units at most): the rest of a long
  // text is never segmented.
  const QStringView head = QStringView(text).first(std::min(text.size(), limit + 2));
  UErrorCode status = U_ZERO_ERROR;
  // ICU's character break iterator segments by Unicode's rules for extended
  // grapheme clusters, which Qt's own segmentation does not keep whole.
  const std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> characters(
      ubrk_open(UBRK_CHARACTER, "", head.utf16(), static_cast<int32_t>(head.size()), &status), ubrk_close);
  if (U_FAILURE(status)) return text.left(wholeScalarsWithin(text, limit));
  const int32_t cut = ubrk_preceding(characters.get(), static_cast<int32_t>(limit + 1));
  return text.left(cut == UBRK_DONE ? 0 : cut);
}

bool isWhitespaceOrLineBreak(QChar character) { return isWhitespace(character) || isLineBreak(character); }

bool containsWhitespaceOrLineBreak(const QString& text) {
  return std::any_of(text.begin(), text.end(), isWhitespaceOrLineBreak);
}

QStringList lines(const QString& text) {
  QStringList pieces;
  // Each view is copied, so the list does not depend on the text staying alive.
  forEachLine(text, [&](QStringView line) { pieces.append(line.toString()); });
  return pieces;
}

QString trimmed(const QString& text) { return trimmed(QStringView(text)).toString(); }

// A lambda rather than the function itself, so that the test is inlined.
QStringView trimmed(QStringView text) {
  return trimmedBy(text, [](QChar character) { return isWhitespace(character); });
}

QString trimmedOfWhitespaceAndLineBreaks(const QString& text) {
  return trimmedOfWhitespaceAndLineBreaks(QStringView(text)).toString();
}

// The same, for the same reason.
QStringView trimmedOfWhitespaceAndLineBreaks(QStringView text) {
  return trimmedBy(text, [](QChar character) { return isWhitespaceOrLineBreak(character); });
}

QStringList words(const QString& text) {
  QStringList pieces;
  qsizetype start = 0;
  // Runs one step past the last character, so that the end of the text closes the last word just
  // as whitespace would.
  for (qsizetype index = 0; index <= text.size(); ++index) {
    if (index < text.size() && !isWhitespace(text[index])) continue;
    // A second whitespace in a row finds index equal to start and adds nothing.
    if (index > start) pieces.append(text.sliced(start, index - start));
    start = index + 1;
  }
  return pieces;
}

QString lowercased(QStringView text) { return text.toString().toLower(); }

bool isTerminalControl(QChar character) {
  const char16_t code = character.unicode();
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || isLineBreak(character) || code == 0x061C || code == 0x200E ||
         code == 0x200F || (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

QString withControlsReplaced(const QString& text) {
  QString shown = text;
  // One unit replaces one unit, so length and positions stay the same.
  std::replace_if(shown.begin(), shown.end(), isTerminalControl, QChar::ReplacementCharacter);
  return shown;
}

QByteArray withControlsEscaped(const QByteArray& json) {
  // Outside its strings, JSON text is ASCII without controls, so every
  // control found is inside a string, where an escape means the same.
  const QString text = QString::fromUtf8(json);
  QString escaped;
  escaped.reserve(text.size());
  for (const QChar character : text) {
    if (isTerminalControl(character)) {
      escaped += QStringLiteral("\\u%1").arg(character.unicode(), 4, 16, QLatin1Char('0'));
    } else {
      escaped += character;
    }
  }
  return escaped.toUtf8();
}

bool containsAny(const QString& text, std::initializer_list<const char*> keywords) {
  return std::any_of(keywords.begin(), keywords.end(),
                     [&](const char* word) { return text.contains(QLatin1StringView(word)); });
}

}  // namespace sendora::text
