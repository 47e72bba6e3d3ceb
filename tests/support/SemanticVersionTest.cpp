/*
 * Checks the parsing and ordering of semantic versions. Parsing is tested on texts that must be
 * split into core and prerelease parts and on texts that must give no value. Ordering is tested on
 * chains written from lowest to highest, where each pair is compared in both directions. Build
 * metadata is accepted by the parser but has no say in the order.
 */
#include "support/SemanticVersion.h"

#include <gtest/gtest.h>

#include <vector>

namespace sendora {
namespace {

struct ValidCase {
  const char* text;
  // The core numbers are kept as texts, so their size is not bound by an integer type.
  QStringList core;
  QStringList prerelease;
};

class ParsesValidVersion : public ::testing::TestWithParam<ValidCase> {};

TEST_P(ParsesValidVersion, KeepsCoreAndPrerelease) {
  const auto version = SemanticVersion::parse(QString::fromUtf8(GetParam().text));
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(version->core(), GetParam().core);
  EXPECT_EQ(version->prerelease(), GetParam().prerelease);
}

// Only the first hyphen separates: "1.2.3---.-" leaves "--.-", which splits into "--" and "-".
// Leading zeros are allowed in an identifier with a letter, such as 01a, and in build metadata,
// such as 007.
INSTANTIATE_TEST_SUITE_P(
    SemanticVersion, ParsesValidVersion,
    ::testing::Values(ValidCase{"0.0.0", {"0", "0", "0"}, {}}, ValidCase{"12.345.6789", {"12", "345", "6789"}, {}},
                      ValidCase{"1.2.3-alpha", {"1", "2", "3"}, {"alpha"}},
                      ValidCase{"1.2.3-rc.0.x-y.7", {"1", "2", "3"}, {"rc", "0", "x-y", "7"}},
                      ValidCase{"1.2.3---.-", {"1", "2", "3"}, {"--", "-"}},
                      ValidCase{"1.2.3-0a.01a", {"1", "2", "3"}, {"0a", "01a"}},
                      ValidCase{"1.2.3+build.5", {"1", "2", "3"}, {}},
                      ValidCase{"1.2.3-beta.1+exp.sha-5114f85", {"1", "2", "3"}, {"beta", "1"}},
                      ValidCase{"1.2.3+007", {"1", "2", "3"}, {}},
                      ValidCase{"12345678901234567890.0.1", {"12345678901234567890", "0", "1"}, {}}));

class RefusesInvalidVersion : public ::testing::TestWithParam<const char*> {};

TEST_P(RefusesInvalidVersion, GivesNoValue) {
  EXPECT_FALSE(SemanticVersion::parse(QString::fromUtf8(GetParam())).has_value()) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(SemanticVersion, RefusesInvalidVersion,
                         ::testing::Values("", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "v1.2.3", " 1.2.3",
                                           "1.2.3 ", "1.2 .3", "1.2.3-", "1.2.3-01", "1.2.3-alpha.007", "1..2.3",
                                           "1.2.3-alpha..1", "1.2.3+build..1", "1.2.3+", "1.2.3-alpha+", "1.2.3+a+b",
                                           "1.2.3-alpha_1", "1.2.3+build_1", "1_0.2.3", ".1.2.3", "1.2.3.", "1.2.-3",
                                           "1.2.3-\u00e9", "\u0661.2.3", "+1.2.3", "1.2.3-.alpha", "1.2.3-alpha."));

bool isBelow(const char* a, const char* b) {
  const auto left = SemanticVersion::parse(QString::fromUtf8(a));
  const auto right = SemanticVersion::parse(QString::fromUtf8(b));
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns bool.
  EXPECT_TRUE(left.has_value()) << a;
  EXPECT_TRUE(right.has_value()) << b;
  // The guard keeps a text that failed to parse from being dereferenced; the failure is already
  // noted above.
  return left && right && *left < *right;
}

// Compares each version with each, itself included, so a chain of 8 makes 64 checks. This also
// catches an order that calls a version below itself or holds in both directions, which comparing
// neighbours one way would miss.
void expectStrictlyAscending(const std::vector<const char*>& chain) {
  for (std::size_t lower = 0; lower < chain.size(); ++lower) {
    for (std::size_t upper = 0; upper < chain.size(); ++upper) {
      EXPECT_EQ(isBelow(chain[lower], chain[upper]), lower < upper) << chain[lower] << " vs " << chain[upper];
    }
  }
}

TEST(SemanticVersion, OrdersPrereleasesAsSemanticVersioningDoes) {
  // A longer list of identifiers ranks above its own prefix, a number below a word, and beta.2
  // below beta.11 because numbers compare by value. The release ranks above its prereleases.
  expectStrictlyAscending({"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                           "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0"});
}

TEST(SemanticVersion, OrdersCoreNumbersNumerically) {
  // The last two have 20 and 21 digits, beyond 64 bits. Compared as plain text the 9s would
  // wrongly come out above the 1.
  expectStrictlyAscending(
      {"0.0.0", "1.0.0", "1.0.1", "1.1.0", "2.0.0", "10.0.0", "99999999999999999999.0.0", "100000000000000000000.0.0"});
}

TEST(SemanticVersion, OrdersAlphanumericIdentifiersByCharacterCode) {
  // Numbers come first, by value. The rest follow their ASCII codes: "-" is 45, "A" 65, "Z" 90 and
  // "a" 97. "a.b" is below "ab" because the first identifiers, "a" and "ab", already decide.
  expectStrictlyAscending(
      {"1.0.0-1", "1.0.0-9", "1.0.0-10", "1.0.0--", "1.0.0-A", "1.0.0-Z", "1.0.0-a", "1.0.0-a.b", "1.0.0-ab"});
}

TEST(SemanticVersion, IgnoresBuildMetadataInPrecedence) {
  const std::vector<std::pair<const char*, const char*>> equals = {
      {"1.0.0+a", "1.0.0+b"}, {"1.0.0", "1.0.0+build.1"}, {"1.0.0-rc.1+x", "1.0.0-rc.1"}};
  for (const auto& [a, b] : equals) {
    // Equal precedence shows as neither version being below the other.
    EXPECT_FALSE(isBelow(a, b)) << a << " vs " << b;
    EXPECT_FALSE(isBelow(b, a)) << b << " vs " << a;
  }
  // Build metadata must not lift a prerelease to or above its release.
  EXPECT_TRUE(isBelow("1.0.0-rc.1+build.9", "1.0.0"));
}

}  // namespace
}  // namespace sendora
