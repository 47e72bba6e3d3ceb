/*
 * Picks job ids out of what lp and lpstat print, by comparing whole words rather than searching
 * for text anywhere in a line.
 */
#include "printing/JobLines.h"

#include <QLatin1StringView>
#include <QStringList>
#include <algorithm>

#include "support/Text.h"

namespace sendora::printerparsing {
namespace {

constexpr auto kRequestPrefix = QLatin1StringView("request id is ");

// ASCII digits with at least one that is not zero: "17" passes; "", "0" and "2-17" do not.
bool isJobNumber(const QString& text) {
  const auto isDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
  return !text.isEmpty() && std::all_of(text.begin(), text.end(), isDigit) &&
         std::any_of(text.begin(), text.end(), [](QChar c) { return c != u'0'; });
}

}  // namespace

std::optional<QString> jobID(const QString& output, const QString& queue) {
  const QString prefix = queue + u'-';
  for (const QString& line : text::lines(output)) {
    if (!line.startsWith(kRequestPrefix)) continue;
    const QStringList words = text::words(line.mid(kRequestPrefix.size()));
    if (words.isEmpty()) continue;
    const QString& candidate = words.front();
    // The rest after the prefix must be a number because queue names may hold hyphens: for queue
    // "office", "office-2-17" leaves "2-17" and is passed over.
    if (candidate.startsWith(prefix) && isJobNumber(candidate.mid(prefix.size()))) return candidate;
  }
  return std::nullopt;
}

bool namesJob(const QString& list, const QString& id) {
  const QStringList lines = text::lines(list);
  return std::any_of(lines.begin(), lines.end(), [&](const QString& line) {
    // Comparing the whole word keeps "office-1" from matching a line for "office-12".
    const QStringList words = text::words(line);
    return !words.isEmpty() && words.front() == id;
  });
}

}  // namespace sendora::printerparsing
