#pragma once

#include <QString>
#include <QStringList>
#include <initializer_list>

// Text rules shared by printing and the agent.
namespace sendora::text {

// Longest free text, in UTF-16 code units, that is sent or shown unshortened.
inline constexpr qsizetype kContractedLength = 200;

// The longest prefix of whole user-perceived characters (extended grapheme
// clusters) whose UTF-16 length is at most 200. Nothing is appended.
QString contractString(const QString& text);

// U+000A to U+000D, U+0085, U+2028 and U+2029.
bool isLineBreak(QChar character);
// Horizontal tab and general category Zs.
bool isWhitespace(QChar character);
// The White_Space property, line breaks included.
bool isWhitespaceOrLineBreak(QChar character);
bool containsWhitespaceOrLineBreak(const QString& text);

// The pieces between line breaks, each break ending one piece: CR LF gives
// an empty piece between the two.
QStringList lines(const QString& text);
// The pieces between whitespace (tab and Zs), empty ones dropped.
QStringList words(const QString& text);

// Removes leading and trailing whitespace (tab and Zs).
QString trimmed(const QString& text);
// Removes leading and trailing whitespace and line breaks.
QString trimmedOfWhitespaceAndLineBreaks(const QString& text);

// Full Unicode lower-casing.
QString lowercased(const QString& text);

// Whether `text` holds one of `keywords` (Latin-1) anywhere, case and all.
bool containsAny(const QString& text, std::initializer_list<const char*> keywords);

}  // namespace sendora::text
