#include "app/HeadlessShell.h"

#include "app/JournalStream.h"

#include "support/DesktopOpener.h"
#include "support/JobState.h"
#include "support/Text.h"

namespace sendora {
namespace {

constexpr auto kJobEnded = "Job \"%1\" on %2: %3";
constexpr auto kJobReason = "%1 — %2";

}  // namespace

HeadlessShell::HeadlessShell(AppDelegate& delegate, QTextStream& output, bool toJournal)
    : delegate_(delegate), output_(output), toJournal_(toJournal) {
  connect(&delegate_.agent(), &AgentLoop::changed, this, &HeadlessShell::report);
}

void HeadlessShell::launched() {
  report();
  if (!delegate_.agent().credentials()) delegate_.agent().link();
}

void HeadlessShell::report() {
  const AgentLoop& agent = delegate_.agent();
  // Whether the computer is linked is told once the agent knows it.
  if (agent.isRestoring()) return;
  // The agent re-announces unchanged values; only news is printed.
  if (const QString status = agent.status(); status != status_) {
    status_ = status;
    print(status, agent.isFailing() ? Priority::trouble : Priority::information);
  }
  if (const std::optional<QString> notice = agent.notice(); notice && notice != notice_) {
    notice_ = notice;
    print(*notice, agent.noticeIsTrouble() ? Priority::trouble : Priority::information);
  }
  // Each attempt's page once, when the attempt has opened it.
  if (const std::optional<QUrl> page = agent.approvalPage(); page != approvalPage_) {
    approvalPage_ = page;
    if (page) print(openedForm(*page), Priority::information);
  }
  reportEndedJobs(agent.recentJobs());
}

void HeadlessShell::reportEndedJobs(const QList<RecentJob>& jobs) {
  QHash<qint64, QString> states;
  for (const RecentJob& job : jobs) {
    states.insert(job.id, job.state);
    const std::optional<JobState> ended = jobStateFromWireText(job.state);
    if (!ended || *ended == JobState::printing || jobStates_.value(job.id) == job.state) continue;
    const QString line = QString(kJobEnded).arg(job.title, job.printerName, job.state);
    print(job.reason.isEmpty() ? line : QString(kJobReason).arg(line, job.reason),
          *ended == JobState::failed ? Priority::trouble : Priority::information);
  }
  jobStates_ = std::move(states);
}

// Statuses and notices quote the service and the print system: nothing in
// them may steer the terminal.
void HeadlessShell::print(const QString& line, Priority priority) {
  if (toJournal_) output_ << (priority == Priority::trouble ? kJournalWarning : kJournalInformation);
  output_ << text::withControlsReplaced(line) << Qt::endl;
}

}  // namespace sendora
