/*
 * Decides which print queues are shared by matching their names against two pattern lists, and
 * edits those lists. Questions about a queue come down to isShared, where an unshared match
 * outweighs a shared one. share and unshare store patterns as given; patternProblem is a separate
 * check for callers to make beforehand.
 */
#include "support/PrinterSharing.h"

#include <fnmatch.h>
#include <locale.h>

#include <algorithm>

#include "support/Text.h"

namespace sendora {
namespace {

constexpr auto kHasSeparator = "A printer pattern cannot contain \"/\": %1";
constexpr auto kHasControl = "A printer pattern cannot contain control characters.";
constexpr auto kTooLong = "A printer pattern can have at most %1 characters.";
constexpr auto kPatternSpecials = "*?[\\";

// Names and patterns are UTF-8 whatever the user's locale says, so that "?"
// is one character of a name and not one byte of it.
locale_t utf8Characters() {
  static const locale_t kLocale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t());
  return kLocale;
}

// fnmatch(3) without flags is the shell's own matching; queue names never
// hold "/", so the flags about paths and leading dots would change nothing.
bool matches(const QString& pattern, const QByteArray& name) {
  // uselocale changes this thread's locale and returns the one before, which must be put back or
  // later character handling in the thread would change.
  const locale_t previous = uselocale(utf8Characters());
  const bool matched = fnmatch(pattern.toUtf8().constData(), name.constData(), 0) == 0;
  uselocale(previous);
  return matched;
}

bool matchesAny(const QStringList& patterns, const QByteArray& name) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const QString& pattern) { return matches(pattern, name); });
}

void addMissing(QStringList& list, const QStringList& patterns) {
  for (const QString& pattern : patterns) {
    // The list grows during the loop, so a pattern given twice is added once.
    if (!list.contains(pattern)) list << pattern;
  }
}

}  // namespace

bool PrinterSharing::isShared(const QString& queue) const {
  const QByteArray name = queue.toUtf8();
  return matchesAny(sharedPrinters, name) && !matchesAny(unsharedPrinters, name);
}

bool PrinterSharing::canShare(const QString& queue) const {
  // Tries it on a copy. With "off*" unshared, sharing "office" leaves that entry in place, it
  // still matches and the answer is false; if "office" itself is the one unshared entry, share()
  // removes it and the answer is true.
  PrinterSharing shared = *this;
  shared.share({patternFor(queue)});
  return shared.isShared(queue);
}

QList<LocalPrinter> PrinterSharing::sharedOf(const QList<LocalPrinter>& printers) const {
  QList<LocalPrinter> shared;
  for (const LocalPrinter& printer : printers) {
    if (!isShared(printer.name)) continue;
    shared << printer;
    // Changes the copy just appended; its name stays the queue's own, which the patterns are
    // matched against.
    shared.back().displayName = text::contractString(displayNamePrefix + printer.displayName);
  }
  return shared;
}

QStringList PrinterSharing::sharedNames(const QList<LocalPrinter>& printers) const {
  QStringList names;
  for (const LocalPrinter& printer : printers) {
    if (isShared(printer.name)) names << printer.name;
  }
  return names;
}

void PrinterSharing::share(const QStringList& patterns) {
  addMissing(sharedPrinters, patterns);
  // Removal is by exact text, so a wider unshared pattern such as "off*" stays and still wins.
  for (const QString& pattern : patterns) unsharedPrinters.removeAll(pattern);
}

// The shared list can stay as it is, because an unshared match wins in isShared.
void PrinterSharing::unshare(const QStringList& patterns) { addMissing(unsharedPrinters, patterns); }

QStringList PrinterSharing::matchingNone(const QStringList& patterns, const QList<LocalPrinter>& printers) {
  QStringList none;
  for (const QString& pattern : patterns) {
    const bool matchesOne = std::any_of(printers.begin(), printers.end(), [&](const LocalPrinter& printer) {
      return matches(pattern, printer.name.toUtf8());
    });
    if (!matchesOne) none << pattern;
  }
  return none;
}

QString PrinterSharing::patternFor(const QString& queue) {
  QString pattern;
  for (const QChar character : queue) {
    // "a*b" becomes "a\*b"; a "]" needs no backslash because no unquoted "[" is left to open a
    // set.
    if (QLatin1String(kPatternSpecials).contains(character)) pattern += u'\\';
    pattern += character;
  }
  return pattern;
}

std::optional<QString> PrinterSharing::patternProblem(const QString& pattern) {
  // The order matters: the separator message quotes the pattern, which by then is known to be
  // short and free of control characters. A size of 200 passes, 201 does not.
  if (pattern.size() > kLongestPattern) return QString(kTooLong).arg(kLongestPattern);
  if (std::any_of(pattern.begin(), pattern.end(), text::isTerminalControl)) return QString(kHasControl);
  if (pattern.contains(u'/')) return QString(kHasSeparator).arg(pattern);
  return std::nullopt;
}

std::optional<QString> PrinterSharing::patternProblem(const QStringList& patterns) {
  for (const QString& pattern : patterns) {
    if (std::optional<QString> problem = patternProblem(pattern)) return problem;
  }
  return std::nullopt;
}

}  // namespace sendora
