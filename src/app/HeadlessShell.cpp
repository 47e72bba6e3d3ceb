#include "app/HeadlessShell.h"

#include "app/JournalStream.h"

#include "support/Text.h"

namespace sendora {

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
    if (page) print(page->toString(), Priority::information);
  }
}

// Statuses and notices quote the service and the print system: nothing in
// them may steer the terminal.
void HeadlessShell::print(const QString& line, Priority priority) {
  if (toJournal_) output_ << (priority == Priority::trouble ? kJournalWarning : kJournalInformation);
  output_ << text::withControlsReplaced(line) << Qt::endl;
}

}  // namespace sendora
