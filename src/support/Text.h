#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <algorithm>
#include <initializer_list>

// Text rules shared by printing and the agent.
namespace sendora::text {

// Longest free text, in UTF-16 code units, that is sent or shown unshortened.
inline constexpr qsizetype kContractedLength = 200;

// The longest prefix of whole user-perceived characters (extended grapheme
// clusters) whose UTF-16 length is at most `limit`. Nothing is appended.
QString contractString(const QString& text, qsizetype limit = kContractedLength);

// U+000A to U+000D, U+0085, U+2028 and U+2029. Inline: discovery asks it of
// every character of the print system's output.
inline bool isLineBreak(QChar character) {
  const char16_t code = character.unicode();
  // One comparison settles the printable ASCII that most output is made of.
  if (code > 0x000D && code < 0x0085) return false;
  return (code >= 0x000A && code <= 0x000D) || code == 0x0085 || code == 0x2028 || code == 0x2029;
}
// Horizontal tab and general category Zs. Inline for the same reason.
inline bool isWhitespace(QChar character) {
  const char16_t code = character.unicode();
  // Below U+0080 the space is the only character of category Zs; the
  // shortcut spares the look-up for nearly every character the tools print.
  if (code < 0x80) return code == u'\t' || code == u' ';
  return character.category() == QChar::Separator_Space;
}
// The White_Space property, line breaks included.
bool isWhitespaceOrLineBreak(QChar character);
bool containsWhitespaceOrLineBreak(const QString& text);

// Whether every UTF-16 unit of `text` is below U+0080. Inline: discovery
// asks it of every status line, to take a shorter way with ASCII.
inline bool isAscii(QStringView text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// Calls `visit` with each piece between line breaks, each break ending one
// piece: CR LF gives an empty piece between the two. The pieces are views
// into `text`, so long outputs are walked without a copy per line.
template <typename Visit>
void forEachLine(QStringView text, Visit visit) {
  qsizetype start = 0;
  for (qsizetype index = 0; index < text.size(); ++index) {
    if (!isLineBreak(text[index])) continue;
    visit(text.sliced(start, index - start));
    start = index + 1;
  }
  visit(text.sliced(start));
}
// The same pieces as a list.
QStringList lines(const QString& text);
// The pieces between whitespace (tab and Zs), empty ones dropped.
QStringList words(const QString& text);

// Removes leading and trailing whitespace (tab and Zs).
QString trimmed(const QString& text);
QStringView trimmed(QStringView text);
// Removes leading and trailing whitespace and line breaks.
QString trimmedOfWhitespaceAndLineBreaks(const QString& text);
QStringView trimmedOfWhitespaceAndLineBreaks(QStringView text);

// Full Unicode lower-casing.
QString lowercased(QStringView text);

// Characters that steer a terminal rather than show: C0 and C1 controls, DEL,
// the line breaks above and every bidirectional control (the marks, the
// embeddings, overrides and isolates), which can make a line read other than
// it is.
bool isTerminalControl(QChar character);
// `text` with each terminal control replaced by U+FFFD, for printing text
// from outside (the service, the print system) on a terminal.
QString withControlsReplaced(const QString& text);
// Compact JSON with each terminal control written as a \u escape: the same
// JSON value, safe to print on a terminal.
QByteArray withControlsEscaped(const QByteArray& json);

// Whether `text` holds one of `keywords` (Latin-1) anywhere, case and all.
bool containsAny(const QString& text, std::initializer_list<const char*> keywords);

}  // namespace sendora::text
