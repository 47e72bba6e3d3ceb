/*
 * Pins down the text helpers on the characters that naive code gets wrong: clusters of several
 * UTF-16 units, the less common line breaks and spaces, and the controls that steer a terminal or
 * reverse its text. Most tests are tables of input and expected output, with the row's name
 * printed on failure. Lengths and limits count UTF-16 units, as QString does, so an emoji outside
 * the basic plane takes two. The sweep over every limit and the JSON round trip check a general
 * property in place of fixed results.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

#include "support/Text.h"

using namespace sendora::text;

namespace {

QString repeated(const QString& piece, int count) { return piece.repeated(count); }

struct ContractCase {
  const char* name;
  QString input;
  QString expected;
};

}  // namespace

TEST(ContractString, KeepsWholeCharactersWithinTwoHundredUnits) {
  const QString family = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467");  // 8 units, one character
  const QString accented = QString::fromUtf8("e\u0301\u0323");                             // 3 units, one character
  // The padding puts the cluster right at the limit. 192 + 8 units make exactly 200, so the family
  // stays; 195 + 8 make 203, so all of it goes and 195 units are left, not 200. The same holds for
  // the accented letter: 197 + 3 fits, 198 + 3 does not.
  const ContractCase cases[] = {
      {"short text unchanged", "hello", "hello"},
      {"exactly 200 unchanged", repeated("a", 200), repeated("a", 200)},
      {"250 letters keep 200", repeated("a", 250), repeated("a", 200)},
      {"emoji fits whole", repeated("a", 192) + family + "zz", repeated("a", 192) + family},
      {"emoji cut before when unit 200 falls inside", repeated("a", 195) + family, repeated("a", 195)},
      {"combining marks kept whole", repeated("a", 197) + accented + "b", repeated("a", 197) + accented},
      {"combining marks cut before", repeated("a", 198) + accented, repeated("a", 198)},
      {"empty", "", ""},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(contractString(test.input), test.expected) << test.name;
  }
}

// Like ContractCase, but with a limit of its own, so that short inputs can put the cut at a chosen
// unit of a cluster.
struct CutCase {
  const char* name;
  QString input;
  qsizetype limit;
  QString expected;
};

bool hasLoneSurrogate(const QString& text) {
  for (qsizetype at = 0; at < text.size(); ++at) {
    // Looks both ways: a high surrogate needs a low one after it, a low one needs a high one
    // before it. A pair cut at either end of the text is therefore found, and other characters
    // pass.
    const bool paired = text[at].isHighSurrogate()  ? at + 1 < text.size() && text[at + 1].isLowSurrogate()
                        : text[at].isLowSurrogate() ? at > 0 && text[at - 1].isHighSurrogate()
                                                    : true;
    if (!paired) return true;
  }
  return false;
}

// Extended grapheme clusters as Unicode's segmentation defines them, for the
// characters Qt's own segmentation splits.
TEST(ContractString, CutsOnlyBetweenExtendedGraphemeClusters) {
  const QString boyAndFlag = QString::fromUtf8("\U0001F466\U0001F1E9\U0001F1EA");          // 2 + 4 units
  const QString twoFlags = QString::fromUtf8("\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7");  // 4 + 4
  const QString conjunct = QString::fromUtf8("\u0915\u094D\u0937");                        // 3 units
  const QString grin = QString::fromUtf8("\U0001F600");
  const QString coder = QString::fromUtf8("\U0001F469\U0001F3FD\u200D\U0001F4BB");         // 7 units, one character
  const QString family = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467");  // 8 units
  const QString syllable = QString::fromUtf8("\u1100\u1161\u11A8");                        // 3 jamo, one character
  // A cluster that would cross the limit is dropped whole, even if nothing is left. Two flags of 4
  // units with a limit of 6 keep the first flag only, as the second would end at 8. In "a" +
  // family + family the first family ends at 9; a limit of 12 falls just after a joiner in the
  // second, so the result is 9 units long.
  const CutCase cases[] = {
      {"half a flag is not kept", boyAndFlag, 5, boyAndFlag.first(2)},
      {"the whole flag fits", boyAndFlag + "x", 6, boyAndFlag},
      {"flags pair from the first", twoFlags, 6, twoFlags.first(4)},
      {"conjunct then emoji", conjunct + grin, 4, conjunct},
      {"conjunct then emoji fits", conjunct + grin + "x", 5, conjunct + grin},
      {"skin tone and joiner", "x" + coder, 7, "x"},
      {"skin tone and joiner fits", "x" + coder + "y", 8, "x" + coder},
      {"family inside", "a" + family, 8, "a"},
      {"family at the joiner", "a" + family + family, 12, "a" + family},
      {"combining marks", QString::fromUtf8("e\u0301\u0323b"), 2, ""},
      {"combining marks fit", QString::fromUtf8("e\u0301\u0323b"), 3, QString::fromUtf8("e\u0301\u0323")},
      {"jamo make one syllable", syllable + "x", 2, ""},
      {"CR LF is one character", "a\r\nb", 2, "a"},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(contractString(test.input, test.limit), test.expected) << test.name;
  }
  // Wherever the cut falls, no half of a pair is left.
  const QString mixed = "a" + boyAndFlag + conjunct + grin + coder + family + syllable + twoFlags;
  // Both ends count: limit 0 must give an empty text, and the full size must not overrun it.
  for (qsizetype limit = 0; limit <= mixed.size(); ++limit) {
    const QString cut = contractString(mixed, limit);
    EXPECT_LE(cut.size(), limit);
    EXPECT_FALSE(hasLoneSurrogate(cut)) << limit;
  }
}

TEST(TextLines, EveryBreakEndsOnePiece) {
  // CR and LF each end a piece here, which leaves an empty one between them, although
  // contractString treats the two as one character.
  EXPECT_EQ(lines("a\r\nb"), (QStringList{"a", "", "b"}));
  EXPECT_EQ(lines(QString::fromUtf8("a\u2028b\u0085c\fd\ve")), (QStringList{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(lines("one"), QStringList{"one"});
  // A break at the very end still leaves an empty last piece.
  EXPECT_EQ(lines("x\n"), (QStringList{"x", ""}));
}

TEST(TextTrim, TrimsWhitespaceAndOptionallyLineBreaks) {
  const QString padded = QString::fromUtf8("\t\u00A0\u3000 name \u2003\n");
  // trimmed() does not count the line feed as whitespace, so it stops there at the end, and the
  // two spaces before it stay as well.
  EXPECT_EQ(trimmed(padded), QString::fromUtf8("name \u2003\n"));
  EXPECT_EQ(trimmedOfWhitespaceAndLineBreaks(padded), "name");
  // Only the ends are trimmed; the space between x and y stays.
  EXPECT_EQ(trimmedOfWhitespaceAndLineBreaks(QString::fromUtf8("\u2029\r x y \u0085")), "x y");
  EXPECT_EQ(trimmed("   "), "");
}

TEST(TextWhitespace, RecognisesTheWhiteSpaceProperty) {
  for (char16_t code :
       {u'\t', u' ', u'\n', u'\r', u'\u0085', u'\u00A0', u'\u1680', u'\u2009', u'\u2028', u'\u202F', u'\u3000'}) {
    EXPECT_TRUE(isWhitespaceOrLineBreak(QChar(code))) << int(code);
  }
  // These look blank or show nothing, yet Unicode does not give them the White_Space property.
  for (char16_t code : {u'a', u'_', u'\u200B', u'\u00AD', u'\u180E'}) {
    EXPECT_FALSE(isWhitespaceOrLineBreak(QChar(code))) << int(code);
  }
  EXPECT_TRUE(containsWhitespaceOrLineBreak("Office\u00A0Printer"));
  EXPECT_FALSE(containsWhitespaceOrLineBreak("Office_Printer"));
}

TEST(TextLowercase, LowersBeyondAscii) {
  EXPECT_EQ(lowercased(QString::fromUtf8("MEDIA-EMPTY ÄÖ Σ")), QString::fromUtf8("media-empty äö σ"));
}

TEST(TextControls, ReplacesWhatWouldSteerATerminal) {
  // The literal is split after \x9b because a hex escape takes every hex digit that follows, and
  // the d would become part of it.
  const QString hostile = QString::fromUtf8(
      "a\x1b[2Jb\x07\r\n\tc\x7f\xc2\x9b"
      "d\u202Ee\u2066f\u2028g");
  const QString shown = withControlsReplaced(hostile);
  // Each control becomes one U+FFFD, tabs and line breaks included. The "[2J" after the escape
  // character stays as harmless text, since without that character a terminal does not act on it.
  EXPECT_EQ(shown, QString::fromUtf8("a\uFFFD[2Jb\uFFFD\uFFFD\uFFFD\uFFFDc\uFFFD\uFFFDd\uFFFDe\uFFFDf\uFFFDg"));
  // Right-to-left letters and the zero width joiner are ordinary text and must come through
  // unchanged.
  const QString kept = QString::fromUtf8("Ünïcødé 🖨 — لا  text\u200D");
  EXPECT_EQ(withControlsReplaced(kept), kept);
}

// Each of them turns the text after it around as it is shown: the marks
// as well as the embeddings, overrides and isolates.
TEST(TextControls, ReplacesEveryCharacterThatTurnsTextAround) {
  for (const char16_t code : {u'\u061C', u'\u200E', u'\u200F', u'\u202A', u'\u202B', u'\u202C', u'\u202D', u'\u202E',
                              u'\u2066', u'\u2067', u'\u2068', u'\u2069'}) {
    EXPECT_TRUE(isTerminalControl(QChar(code))) << std::hex << int(code);
    EXPECT_EQ(withControlsReplaced(QString("fdp") + QChar(code) + "exe"), QString::fromUtf8("fdp\uFFFDexe"))
        << std::hex << int(code);
  }
  // Their neighbours join or break words and leave the order alone.
  for (const char16_t code : {u'\u061B', u'\u200B', u'\u200C', u'\u200D', u'\u2065'}) {
    EXPECT_FALSE(isTerminalControl(QChar(code))) << std::hex << int(code);
  }
}

TEST(TextControls, EscapedJsonHoldsTheSameValue) {
  const QString title = QString::fromUtf8("t\x1b\x07\r\n\x7f\xc2\x85\u202E\u2069 \"quoted\" \\ ü");
  // JSON demands escapes only below U+0020 and for the quote and the backslash. U+007F, U+0085 and
  // the direction characters may stand in it raw, and these are what withControlsEscaped has to
  // deal with.
  const QByteArray json = QJsonDocument(QJsonObject{{"title", title}}).toJson(QJsonDocument::Compact);
  const QByteArray escaped = withControlsEscaped(json);
  // Escaping must not change the meaning: a parser reads back the same title, unlike with
  // withControlsReplaced, which loses the characters.
  EXPECT_EQ(QJsonDocument::fromJson(escaped).object().value("title").toString(), title);
  const QString text = QString::fromUtf8(escaped);
  EXPECT_TRUE(std::none_of(text.begin(), text.end(), isTerminalControl)) << escaped.toStdString();
}
