/*
 * Splits a version text at its separators, checks every piece, and orders two versions while the
 * numbers stay digit texts. Because the constructor is private, values come from parse, so
 * operator< can count on three core numbers without leading zeros and on non-empty pre-release
 * identifiers. The comparison helpers lean on those checks and do not repeat them.
 */
#include "support/SemanticVersion.h"

#include <algorithm>
#include <utility>

namespace sendora {
namespace {

bool isAsciiDigit(QChar character) { return character >= u'0' && character <= u'9'; }

// True for an empty text as well, so callers must rule that out separately.
bool isAllDigits(const QString& text) { return std::all_of(text.begin(), text.end(), isAsciiDigit); }

bool isIdentifier(const QString& text) {
  return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar character) {
    return isAsciiDigit(character) || (character >= u'a' && character <= u'z') ||
           (character >= u'A' && character <= u'Z') || character == u'-';
  });
}

bool hasLeadingZero(const QString& digits) { return digits.size() > 1 && digits.front() == u'0'; }

bool isNumber(const QString& text) { return !text.isEmpty() && isAllDigits(text) && !hasLeadingZero(text); }

// Both are digit texts without leading zeros: the shorter is the smaller.
int compareNumbers(const QString& a, const QString& b) {
  // "9" against "10" is settled by length; at equal length code order is numeric order.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return QString::compare(a, b);
}

int compareIdentifiers(const QString& a, const QString& b) {
  const bool aNumeric = isAllDigits(a);
  const bool bNumeric = isAllDigits(b);
  if (aNumeric && bNumeric) return compareNumbers(a, b);
  // A numeric identifier ranks below one with a letter or hyphen: 1.0.0-1 comes before
  // 1.0.0-alpha.
  if (aNumeric != bNumeric) return aNumeric ? -1 : 1;
  return QString::compare(a, b);  // identifiers are ASCII: code order
}

}  // namespace

SemanticVersion::SemanticVersion(QStringList core, QStringList prerelease)
    : core_(std::move(core)), prerelease_(std::move(prerelease)) {}

std::optional<SemanticVersion> SemanticVersion::parse(const QString& text) {
  // The build part is cut off first because it may contain hyphens of its own. Splitting keeps
  // empty pieces, so "1.0.0+" fails the identifier test.
  const QStringList pieces = text.split(u'+');
  if (pieces.size() > 2) return std::nullopt;
  if (pieces.size() == 2) {
    const QStringList build = pieces[1].split(u'.');
    if (!std::all_of(build.begin(), build.end(), isIdentifier)) return std::nullopt;
  }
  // Only the first hyphen separates: "1.0.0-a-b" has the single identifier "a-b".
  const qsizetype dash = pieces[0].indexOf(u'-');
  const QStringList core = pieces[0].left(dash < 0 ? pieces[0].size() : dash).split(u'.');
  if (core.size() != 3 || !std::all_of(core.begin(), core.end(), isNumber)) return std::nullopt;
  if (dash < 0) return SemanticVersion(core, {});
  const QStringList prerelease = pieces[0].sliced(dash + 1).split(u'.');
  for (const QString& identifier : prerelease) {
    // Rejects "01" but accepts "0" and "01a".
    if (!isIdentifier(identifier) || (isAllDigits(identifier) && hasLeadingZero(identifier))) return std::nullopt;
  }
  return SemanticVersion(core, prerelease);
}

bool SemanticVersion::operator<(const SemanticVersion& other) const {
  for (int index = 0; index < 3; ++index) {
    const int order = compareNumbers(core_[index], other.core_[index]);
    if (order != 0) return order < 0;
  }
  // With equal cores, a version without pre-release identifiers is the higher one.
  if (prerelease_.isEmpty()) return false;
  if (other.prerelease_.isEmpty()) return true;
  const qsizetype shared = std::min(prerelease_.size(), other.prerelease_.size());
  for (qsizetype index = 0; index < shared; ++index) {
    const int order = compareIdentifiers(prerelease_[index], other.prerelease_[index]);
    if (order != 0) return order < 0;
  }
  // All shared identifiers are equal, so the shorter list is lower: alpha before alpha.1.
  return prerelease_.size() < other.prerelease_.size();
}

}  // namespace sendora
