#include "support/Text.h"

#include <QTextBoundaryFinder>
#include <algorithm>

namespace sendora::text {
namespace {

template <typename Predicate>
QString trimmedBy(const QString& text, Predicate strip) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && strip(text[begin])) ++begin;
  while (end > begin && strip(text[end - 1])) --end;
  return text.sliced(begin, end - begin);
}

}  // namespace

QString contractString(const QString& text) {
  if (text.size() <= kContractedLength) return text;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype cut = 0;
  for (qsizetype boundary = finder.toNextBoundary(); boundary != -1 && boundary <= kContractedLength;
       boundary = finder.toNextBoundary()) {
    cut = boundary;
  }
  return text.left(cut);
}

bool isLineBreak(QChar character) {
  const char16_t code = character.unicode();
  return (code >= 0x000A && code <= 0x000D) || code == 0x0085 || code == 0x2028 || code == 0x2029;
}

bool isWhitespace(QChar character) {
  return character.unicode() == u'\t' || character.category() == QChar::Separator_Space;
}

bool isWhitespaceOrLineBreak(QChar character) { return isWhitespace(character) || isLineBreak(character); }

bool containsWhitespaceOrLineBreak(const QString& text) {
  return std::any_of(text.begin(), text.end(), isWhitespaceOrLineBreak);
}

QStringList lines(const QString& text) {
  QStringList pieces;
  qsizetype start = 0;
  for (qsizetype index = 0; index < text.size(); ++index) {
    if (!isLineBreak(text[index])) continue;
    pieces.append(text.sliced(start, index - start));
    start = index + 1;
  }
  pieces.append(text.sliced(start));
  return pieces;
}

QString trimmed(const QString& text) { return trimmedBy(text, isWhitespace); }

QString trimmedOfWhitespaceAndLineBreaks(const QString& text) { return trimmedBy(text, isWhitespaceOrLineBreak); }

QStringList words(const QString& text) {
  QStringList pieces;
  qsizetype start = 0;
  for (qsizetype index = 0; index <= text.size(); ++index) {
    if (index < text.size() && !isWhitespace(text[index])) continue;
    if (index > start) pieces.append(text.sliced(start, index - start));
    start = index + 1;
  }
  return pieces;
}

QString lowercased(const QString& text) { return text.toLower(); }

bool containsAny(const QString& text, std::initializer_list<const char*> keywords) {
  return std::any_of(keywords.begin(), keywords.end(),
                     [&](const char* word) { return text.contains(QLatin1StringView(word)); });
}

}  // namespace sendora::text
