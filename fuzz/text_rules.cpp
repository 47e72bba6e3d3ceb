// The text rules on any text: the first byte picks UTF-8 or raw UTF-16 (which
// reaches lone surrogates), the rest is the text.
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextBoundaryFinder>
#include <algorithm>

#include "FuzzInput.h"
#include "support/Text.h"

namespace {

using namespace sendora;
using fuzz::require;

QString textOf(const uint8_t* data, size_t size) {
  const QByteArray rest = fuzz::bytes(data + 1, size - 1);
  if (data[0] % 2 == 0) return QString::fromUtf8(rest);
  return QString(reinterpret_cast<const QChar*>(rest.constData()), rest.size() / 2);
}

// A prefix that ends between characters, is at most 200 long, and is the
// longest such prefix; a short text comes back whole.
void checkContracted(const QString& text) {
  const QString contracted = text::contractString(text);
  require(text.startsWith(contracted), "a contracted text is a prefix");
  if (text.size() <= text::kContractedLength) {
    require(contracted == text, "a short text is kept whole");
    return;
  }
  require(contracted.size() <= text::kContractedLength, "a contracted text never grows past the limit");
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  finder.setPosition(contracted.size());
  require(finder.isAtBoundary(), "a character is never split");
  require(finder.toNextBoundary() > text::kContractedLength, "no further whole character fits");
  require(text::contractString(contracted) == contracted, "contracting twice changes nothing");
}

void checkPieces(const QString& text) {
  const QStringList lines = text::lines(text);
  require(lines.size() == 1 + std::count_if(text.begin(), text.end(), text::isLineBreak),
          "one line per break, plus one");
  for (const QString& line : lines) {
    require(!std::any_of(line.begin(), line.end(), text::isLineBreak), "lines hold no break");
  }
  for (const QString& word : text::words(text)) {
    require(!word.isEmpty() && !std::any_of(word.begin(), word.end(), text::isWhitespace), "words hold no space");
  }
}

void checkTrimmed(const QString& text) {
  const QString trimmed = text::trimmed(text);
  require(text.contains(trimmed), "trimming only removes");
  require(trimmed.isEmpty() || (!text::isWhitespace(trimmed.front()) && !text::isWhitespace(trimmed.back())),
          "a trimmed text has no space at its ends");
  const QString bare = text::trimmedOfWhitespaceAndLineBreaks(text);
  require(
      bare.isEmpty() || (!text::isWhitespaceOrLineBreak(bare.front()) && !text::isWhitespaceOrLineBreak(bare.back())),
      "a bare text has no space or break at its ends");
}

// Text from outside, shown on a terminal: no control left, nothing else
// changed; as JSON, the same value with no control left either.
void checkControls(const QString& text) {
  const QString shown = text::withControlsReplaced(text);
  require(shown.size() == text.size(), "replacing keeps every other character in place");
  require(std::none_of(shown.begin(), shown.end(), text::isTerminalControl), "no control is left to show");
  const QString valid = QString::fromUtf8(text.toUtf8());
  const QByteArray json = QJsonDocument(QJsonArray{valid}).toJson(QJsonDocument::Compact);
  const QString escaped = QString::fromUtf8(text::withControlsEscaped(json));
  require(std::none_of(escaped.begin(), escaped.end(), text::isTerminalControl), "no control is left in the JSON");
  require(QJsonDocument::fromJson(escaped.toUtf8()).array().at(0).toString() == valid, "the JSON value is kept");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const QString text = textOf(data, size);
  checkContracted(text);
  checkPieces(text);
  checkTrimmed(text);
  checkControls(text);
  text::lowercased(text);
  text::containsAny(text, {"error", "paused"});
  return 0;
}
