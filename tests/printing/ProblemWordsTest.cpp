#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <algorithm>

#include "printing/ProblemWords.h"

using namespace sendora;

namespace {

// The problem words as the rule lists them.
const QStringList kWords{
    "failed",        "paused",      "disabled",    "offline",   "unable",    "error",       "stopped",
    "not connected", "unavailable", "media-empty", "media-jam", "paper-out", "toner-empty", "connecting-to-device",
    "door-open",     "cover-open",  "timed-out",   "-report",   "-warning",  "toner-low",   "marker-supply-low",
    "unreachable"};

// The rule as it is written: the text, lower-cased, holds a problem word.
bool plainRule(const QString& text) {
  const QString lower = text.toLower();
  return std::any_of(kWords.begin(), kWords.end(), [&](const QString& word) { return lower.contains(word); });
}

// Texts at and around `word`: itself in several cases, each prefix alone and
// followed by each word (a match begun and given up), and the word with one
// character dropped, changed to its neighbour, upper-cased, replaced by
// U+0130 (whose lower case is two characters long) or split by a space.
QStringList textsAround(const QString& word) {
  QStringList texts{word, word.toUpper(), word.front().toUpper() + word.sliced(1), "x " + word + " x"};
  for (qsizetype length = 1; length < word.size(); ++length) {
    const QString prefix = word.first(length);
    texts << prefix;
    for (const QString& next : kWords) texts << prefix + next;
  }
  for (qsizetype at = 0; at < word.size(); ++at) {
    const QChar character = word[at];
    texts << QString(word).remove(at, 1) << QString(word).replace(at, 1, QChar(character.unicode() + 1))
          << QString(word).replace(at, 1, character.toUpper()) << QString(word).replace(at, 1, QChar(0x0130))
          << QString(word).insert(at, u' ');
  }
  return texts;
}

}  // namespace

TEST(HasProblem, FindsProblemWordsAnywhereInAnyCase) {
  const std::vector<std::pair<QString, bool>> cases{
      {"Printer is OFFLINE", true},
      {"marker-supply-low-warning", true},
      {"Door-Open at the back", true},
      {"no media-jam", true},
      // The print system's own word for a printer it cannot reach.
      {"The printer is unreachable at this time.", true},
      {QString::fromUtf8("Imprimante arrêtée — Paper-Out"), true},
      // The Kelvin sign lower-cases to "k".
      {QString::fromUtf8("MAR\u212AER-SUPPLY-LOW"), true},
      {QString::fromUtf8("\u00C9TAT: ERROR"), true},
      {"is idle.  enabled since Mon", false},
      {"", false},
      {"err", false},
      {"-repor", false},
      {"not  connected", false},
      {"Connecting to printer.", false},
      {QString::fromUtf8("Pr\u00EAt \u2014 ready"), false},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(printerparsing::hasProblem(text), expected) << text.toStdString();
}

TEST(HasProblem, KnowsEveryProblemWordInUpperCase) {
  for (const QString& word : kWords) {
    EXPECT_TRUE(printerparsing::hasProblem("x " + word.toUpper() + " x")) << word.toStdString();
    EXPECT_FALSE(printerparsing::hasProblem(word.chopped(1))) << word.toStdString();
  }
}

// The matcher's table stands for the rule only as long as both answer alike:
// around every word, in ASCII text and in text that must be lower-cased in full.
TEST(HasProblem, AnswersAsThePlainRuleAroundEveryWord) {
  int problems = 0;
  int others = 0;
  for (const QString& word : kWords) {
    for (const QString& ascii : textsAround(word)) {
      for (const QString& text : {ascii, QString::fromUtf8("\u00C9 ") + ascii}) {
        const bool expected = plainRule(text);
        EXPECT_EQ(printerparsing::hasProblem(text), expected) << text.toStdString();
        ++(expected ? problems : others);
      }
    }
  }
  // Both answers are asked for, many times each.
  EXPECT_GT(problems, 1000);
  EXPECT_GT(others, 1000);
}
