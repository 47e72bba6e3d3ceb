// Version texts and their precedence: three texts cut at NUL bytes.
#include <QStringList>
#include <array>
#include <optional>

#include "FuzzInput.h"
#include "support/SemanticVersion.h"
#include "support/Text.h"

namespace {

using sendora::SemanticVersion;
using sendora::fuzz::require;

// Derived from operator< alone, so the checks below test the ordering itself and not a separate
// equality.
bool samePrecedence(const SemanticVersion& a, const SemanticVersion& b) { return !(a < b) && !(b < a); }

// Precedence ignores build metadata only, so equal precedence is equal fields.
void checkPair(const SemanticVersion& a, const SemanticVersion& b) {
  require(!(a < b && b < a), "precedence is asymmetric");
  // Checked in both directions: 1.0.0+a and 1.0.0+b must tie, while 1.0.0-rc and 1.0.0 must not.
  require(samePrecedence(a, b) == (a.core() == b.core() && a.prerelease() == b.prerelease()),
          "equal precedence is equal versions");
}

// The fields, written back as a text, parse to themselves.
void checkRoundTrip(const SemanticVersion& version) {
  // Core 1, 2, 3 with prerelease rc, 1 becomes "1.2.3-rc.1". The hyphen is added only when there
  // are prerelease fields, since "1.2.3-" would be a different text. Build metadata is not written
  // back, so it is not compared either.
  QString text = version.core().join(u'.');
  if (!version.prerelease().isEmpty()) text += u'-' + version.prerelease().join(u'.');
  const std::optional<SemanticVersion> again = SemanticVersion::parse(text);
  require(again && again->core() == version.core() && again->prerelease() == version.prerelease(),
          "a version's own text parses to it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QList<QByteArray> texts = sendora::fuzz::pieces(sendora::fuzz::bytes(data, size), 3);
  std::array<std::optional<SemanticVersion>, 3> versions;
  for (qsizetype index = 0; index < 3; ++index) {
    const QString text = QString::fromUtf8(texts[index]);
    versions[index] = SemanticVersion::parse(text);
    require(!versions[index] || !sendora::text::containsWhitespaceOrLineBreak(text), "white space never parses");
    // Done for each text that parses, before the returns below, so a lone valid version is still
    // tested.
    if (versions[index]) checkRoundTrip(*versions[index]);
  }
  // The comparisons need the first two texts; a third that does not parse only skips the checks on
  // three versions.
  if (!versions[0] || !versions[1]) return 0;
  const SemanticVersion& a = *versions[0];
  const SemanticVersion& b = *versions[1];
  require(!(a < a), "precedence is irreflexive");
  checkPair(a, b);
  if (!versions[2]) return 0;
  const SemanticVersion& c = *versions[2];
  checkPair(a, c);
  checkPair(b, c);
  require(!(a < b && b < c) || a < c, "precedence is transitive");
  // A tie must hold against a third version too: if a and b tie and a sorts before c, b must sort
  // before c as well. Transitivity of < alone does not cover this.
  require(!(samePrecedence(a, b) && a < c) || b < c, "equal versions order alike");
  return 0;
}
