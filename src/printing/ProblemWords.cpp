#include "printing/ProblemWords.h"

#include <QLatin1StringView>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>

#include "support/Text.h"

namespace sendora::printerparsing {
namespace {

constexpr std::array<QLatin1StringView, 22> kProblemWords{
    QLatin1StringView("failed"),
    QLatin1StringView("paused"),
    QLatin1StringView("disabled"),
    QLatin1StringView("offline"),
    QLatin1StringView("unable"),
    QLatin1StringView("error"),
    QLatin1StringView("stopped"),
    QLatin1StringView("not connected"),
    QLatin1StringView("unavailable"),
    // The print system's own word for a printer it cannot reach.
    QLatin1StringView("unreachable"),
    QLatin1StringView("media-empty"),
    QLatin1StringView("media-jam"),
    QLatin1StringView("paper-out"),
    QLatin1StringView("toner-empty"),
    QLatin1StringView("connecting-to-device"),
    QLatin1StringView("door-open"),
    QLatin1StringView("cover-open"),
    QLatin1StringView("timed-out"),
    QLatin1StringView("-report"),
    QLatin1StringView("-warning"),
    QLatin1StringView("toner-low"),
    QLatin1StringView("marker-supply-low"),
};

// Sets of problem words, one bit each by their index above.
using WordSet = std::uint32_t;
static_assert(kProblemWords.size() <= std::numeric_limits<WordSet>::digits);

// For each ASCII character, the problem words that have it, in either case,
// first, second and third. A word is tried only where its first three
// characters stand, which few places of any text are: searching the text
// for each word in turn took over four times as long on a print server's output.
struct WordsWith {
  WordSet first = 0;
  WordSet second = 0;
  WordSet third = 0;
};
constexpr std::array<WordsWith, 128> kWordsWith = [] {
  std::array<WordsWith, 128> table{};
  const auto add = [&](QLatin1Char character, WordSet WordsWith::*position, WordSet word) {
    const char16_t code = character.unicode();
    table[code].*position |= word;
    if (code >= u'a' && code <= u'z') table[code - (u'a' - u'A')].*position |= word;
  };
  for (std::size_t index = 0; index < kProblemWords.size(); ++index) {
    const WordSet word = WordSet{1} << index;
    add(kProblemWords[index][0], &WordsWith::first, word);
    add(kProblemWords[index][1], &WordsWith::second, word);
    add(kProblemWords[index][2], &WordsWith::third, word);
  }
  return table;
}();
static_assert(std::all_of(kProblemWords.begin(), kProblemWords.end(), [](auto word) { return word.size() >= 3; }));

// The problem words that have `character` at each of those places; none
// for a character beyond ASCII.
const WordsWith& wordsWith(QChar character) {
  static constexpr WordsWith kNone;
  return character.unicode() < kWordsWith.size() ? kWordsWith[character.unicode()] : kNone;
}

char16_t asciiLowercased(char16_t code) { return code >= u'A' && code <= u'Z' ? code + (u'a' - u'A') : code; }

// Whether `text`, its ASCII letters lower-cased, begins with `word`.
bool beginsWith(QStringView text, QLatin1StringView word) {
  if (text.size() < word.size()) return false;
  for (qsizetype at = 0; at < word.size(); ++at) {
    if (asciiLowercased(text[at].unicode()) != word[at].unicode()) return false;
  }
  return true;
}

constexpr auto kBookkeepingPrefix = QLatin1StringView("cups-");
// The notes about a filter concern the queue's driver, which a job needs.
constexpr auto kFilter = QLatin1StringView("filter");

bool isBookkeeping(QStringView word) { return word.startsWith(kBookkeepingPrefix) && !word.contains(kFilter); }

}  // namespace

std::optional<QString> withoutBookkeeping(QStringView text) {
  if (!text.contains(kBookkeepingPrefix)) return std::nullopt;
  QStringList kept;
  bool dropped = false;
  for (const QString& word : text::words(text.toString())) {
    if (isBookkeeping(word)) {
      dropped = true;
    } else {
      kept.append(word);
    }
  }
  if (!dropped) return std::nullopt;
  return kept.join(u' ');
}

bool hasProblem(QStringView text) {
  // ASCII text is lower-cased on the fly, other text fully first; then one
  // walk tries only the words that begin with the three characters at hand.
  const bool ascii = text::isAscii(text);
  const QString lower = ascii ? QString() : text::lowercased(text);
  const QStringView view = ascii ? text : QStringView(lower);
  // The words whose first two characters end just before `at`, and those
  // whose first character is just before it.
  WordSet twoBefore = 0;
  WordSet oneBefore = 0;
  for (qsizetype at = 0; at < view.size(); ++at) {
    const WordsWith& here = wordsWith(view[at]);
    for (WordSet words = twoBefore & here.third; words != 0; words &= words - 1) {
      if (beginsWith(view.sliced(at - 2), kProblemWords[std::countr_zero(words)])) return true;
    }
    twoBefore = oneBefore & here.second;
    oneBefore = here.first;
  }
  return false;
}

}  // namespace sendora::printerparsing
