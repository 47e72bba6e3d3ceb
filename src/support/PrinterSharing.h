#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "support/LocalPrinter.h"

namespace sendora {

// Which of the computer's CUPS queues the service may print to: a queue is
// shared when its name matches a shared pattern and no unshared one. The
// patterns are the shell's (`*`, `?`, `[...]`, a backslash quoting the next
// character), matched on the whole queue name, case-sensitively.
struct PrinterSharing {
  // The longest pattern taken, in characters.
  static constexpr qsizetype kLongestPattern = 200;

  // Everything, as before anybody chose.
  QStringList sharedPrinters{QStringLiteral("*")};
  QStringList unsharedPrinters;
  // Put before every shared printer's display name on the service, such as
  // a site name when many offices share one account.
  QString displayNamePrefix;

  bool operator==(const PrinterSharing&) const = default;

  bool isShared(const QString& queue) const;
  // Whether sharing the queue's own name would share it: no wider unshared
  // pattern holds it back.
  bool canShare(const QString& queue) const;
  // The shared ones of `printers`, in their order, each display name with
  // the prefix before it and shortened like any display name.
  QList<LocalPrinter> sharedOf(const QList<LocalPrinter>& printers) const;
  // The names of those.
  QStringList sharedNames(const QList<LocalPrinter>& printers) const;

  // Adds each pattern to the shared list and takes it from the unshared one.
  void share(const QStringList& patterns);
  // Adds each pattern to the unshared list.
  void unshare(const QStringList& patterns);

  // Those of `patterns` that match none of `printers`, in their order.
  static QStringList matchingNone(const QStringList& patterns, const QList<LocalPrinter>& printers);
  // The pattern that matches `queue` and nothing else.
  static QString patternFor(const QString& queue);
  // Why `pattern` cannot be one: a path separator, a control character or
  // more than 200 characters. None for a pattern.
  static std::optional<QString> patternProblem(const QString& pattern);
  // The problem of the first of `patterns` that has one.
  static std::optional<QString> patternProblem(const QStringList& patterns);
};

}  // namespace sendora
