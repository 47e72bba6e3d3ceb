/*
 * Checks which local printers are shared, given a list of shared and a list of unshared shell
 * patterns. The first tests run pattern pairs over one fixed set of queue names; the later ones
 * edit the lists, quote a queue's name into a pattern, rename printers for display and refuse bad
 * patterns. Matching goes by the queue name, never by the display name, and an unshared match
 * outweighs a shared one.
 */
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include "support/PrinterSharing.h"

namespace sendora {
namespace {

// The name becomes part of the test's name, so it must be unique and made of letters and digits
// only.
struct RuleCase {
  const char* name;
  QStringList shared;
  QStringList unshared;
  QStringList sharedQueues;
};

LocalPrinter printer(const QString& name, const QString& displayName) {
  return LocalPrinter{name, displayName, false, "idle", "", "", "usb"};
}

// Results are gathered in this order and compared as lists, so a case must name its expected
// queues in the same order. The names differ in case, in a leading dot and in a letter outside
// ASCII to tell the matching rules apart.
const QStringList kQueues{"Office", "Office-2", "office-3", "Lab_A", "Lab_B", "Home", ".hidden", "Büro"};

class PrinterSharingRule : public ::testing::TestWithParam<RuleCase> {};

// The shell's patterns on the whole queue name, case-sensitively; an
// unshared pattern wins over a shared one.
TEST_P(PrinterSharingRule, SharesTheQueuesMatchingASharedAndNoUnsharedPattern) {
  const RuleCase& rule = GetParam();
  const PrinterSharing sharing{rule.shared, rule.unshared, {}};
  QStringList shared;
  for (const QString& queue : kQueues) {
    if (sharing.isShared(queue)) shared << queue;
  }
  EXPECT_EQ(shared, rule.sharedQueues);
}

// "Office*" takes Office and Office-2 but not office-3, as case counts. In "B?ro" the one question
// mark covers ü, which is two bytes in UTF-8. "Lab\\_A" reaches the matcher as Lab\_A, where the
// backslash just quotes the underscore.
INSTANTIATE_TEST_SUITE_P(
    Patterns, PrinterSharingRule,
    ::testing::Values(
        RuleCase{"Defaults", {"*"}, {}, kQueues}, RuleCase{"NothingShared", {}, {}, {}},
        RuleCase{"Star", {"Office*"}, {}, {"Office", "Office-2"}},
        RuleCase{"QuestionMark", {"Lab_?"}, {}, {"Lab_A", "Lab_B"}}, RuleCase{"Bracket", {"Lab_[A]"}, {}, {"Lab_A"}},
        RuleCase{"NegatedBracket", {"Lab_[!A]"}, {}, {"Lab_B"}}, RuleCase{"WholeNameOnly", {"Off"}, {}, {}},
        RuleCase{"CaseCounts", {"office*"}, {}, {"office-3"}},
        RuleCase{"LeadingDotIsNoException", {"*hidden"}, {}, {".hidden"}},
        RuleCase{"OneCharacterNotOneByte", {"B?ro"}, {}, {"Büro"}},
        RuleCase{"UnsharedWins", {"*"}, {"Office*", "Home"}, {"office-3", "Lab_A", "Lab_B", ".hidden", "Büro"}},
        RuleCase{"BothListsName", {"Home"}, {"Home"}, {}}, RuleCase{"QuotedSpecial", {"Lab\\_A"}, {}, {"Lab_A"}}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

TEST(PrinterSharing, ShareTakesAPatternFromTheUnsharedListAndUnshareAddsIt) {
  PrinterSharing sharing;
  sharing.unshare({"Office", "Lab_*"});
  // Unsharing the same pattern again must not list it twice.
  sharing.unshare({"Office"});
  EXPECT_EQ(sharing.unsharedPrinters, (QStringList{"Office", "Lab_*"}));
  // Sharing drops the equal text "Office" from the unshared list and leaves "Lab_*" alone. Both
  // names join the shared list although the default "*" already covers them.
  sharing.share({"Office", "Home"});
  EXPECT_EQ(sharing.sharedPrinters, (QStringList{"*", "Office", "Home"}));
  EXPECT_EQ(sharing.unsharedPrinters, QStringList{"Lab_*"});
  // Only a wider pattern of its own could share Lab_A again.
  EXPECT_TRUE(sharing.canShare("Office"));
  // Lab_A is still matched by the unshared "Lab_*", which would win over a shared "Lab_A".
  EXPECT_FALSE(sharing.canShare("Lab_A"));
}

TEST(PrinterSharing, QueuePatternMatchesThatQueueAlone) {
  // These names hold pattern characters. Unquoted, "Lab_*" would also share Lab_A, and "Lab_[A]"
  // would match Lab_A but not the queue of that very name.
  for (const QString& queue : QStringList{"Lab_*", "Lab_?", "Lab_[A]", "Lab\\A"}) {
    const PrinterSharing sharing{{PrinterSharing::patternFor(queue)}, {}, {}};
    EXPECT_TRUE(sharing.isShared(queue)) << queue.toStdString();
    EXPECT_FALSE(sharing.isShared("Lab_A")) << queue.toStdString();
  }
}

TEST(PrinterSharing, SharedPrintersKeepTheirOrderWithThePrefixBeforeTheirNameCutAt200) {
  const QList<LocalPrinter> printers{printer("B", "Second"), printer("A", "First"), printer("C", QString(199, u'x'))};
  const PrinterSharing sharing{{"*"}, {"A"}, "Berlin: "};
  const QList<LocalPrinter> shared = sharing.sharedOf(printers);
  ASSERT_EQ(shared.size(), 2);
  EXPECT_EQ(shared[0].displayName, "Berlin: Second");
  // The prefix has 8 characters, so 8 + 199 = 207 is cut to 200 and 192 of the x remain.
  EXPECT_EQ(shared[1].displayName, "Berlin: " + QString(192, u'x'));
  // The names are those of the queues, without prefix or cut.
  EXPECT_EQ(sharing.sharedNames(printers), (QStringList{"B", "C"}));
}

TEST(PrinterSharing, PatternWithAPathSeparatorAControlOrOver200CharactersIsRefused) {
  // No value means the pattern is accepted. The limit is inclusive: 200 characters pass, 201 do
  // not. The message about control characters leaves the pattern out, while the one about "/"
  // quotes it.
  const struct {
    QString pattern;
    std::optional<QString> problem;
  } cases[] = {
      {"Office-*", std::nullopt},
      {QString(200, u'a'), std::nullopt},
      {"Office/2", "A printer pattern cannot contain \"/\": Office/2"},
      {"Office\n", "A printer pattern cannot contain control characters."},
      {"Office\x1b[2J", "A printer pattern cannot contain control characters."},
      {QString(201, u'a'), "A printer pattern can have at most 200 characters."},
  };
  for (const auto& [pattern, problem] : cases) {
    EXPECT_EQ(PrinterSharing::patternProblem(pattern), problem) << pattern.toStdString();
  }
  // Given a list, the first bad pattern decides: "a/b" is reported and the "\n" after it is not.
  EXPECT_EQ(PrinterSharing::patternProblem(QStringList{"Office", "a/b", "\n"}),
            "A printer pattern cannot contain \"/\": a/b");
}

}  // namespace
}  // namespace sendora
