#pragma once

#include <QHash>
#include <QObject>
#include <QTextStream>
#include <QUrl>
#include <optional>

#include "app/AppDelegate.h"
#include "content/ContentHost.h"

namespace sendora {

// The agent without a display: no tray icon and no window. Every new notice
// and every new status line is printed on one line of standard output, and
// so is the approval page when linking opens one. An agent that is not
// linked starts linking at launch. Every job that ends is a line too (its
// title, queue, outcome and why it failed), so that a print server's journal
// holds its job history. Writing to the journal, each line starts with its
// priority: a warning for trouble (a failed job), information otherwise.
class HeadlessShell : public QObject, public FrontEnd {
 public:
  HeadlessShell(AppDelegate& delegate, QTextStream& output, bool toJournal = false);

  // Starts linking when the computer is not linked.
  void launched() override;

 private:
  void report();
  // A line for each row that has just reached its end.
  void reportEndedJobs(const QList<RecentJob>& jobs);
  enum class Priority { information, trouble };
  void print(const QString& line, Priority priority);

  AppDelegate& delegate_;
  QTextStream& output_;
  bool toJournal_;
  std::optional<QString> status_;
  std::optional<QString> notice_;
  std::optional<QUrl> approvalPage_;
  // The state each row last had, so that a job's end is told once.
  QHash<qint64, QString> jobStates_;
};

}  // namespace sendora
