#include "app/HeadlessShell.h"

namespace sendora {

HeadlessShell::HeadlessShell(AppDelegate& delegate, QTextStream& output) : delegate_(delegate), output_(output) {
  connect(&delegate_.agent(), &AgentLoop::changed, this, &HeadlessShell::report);
  connect(&delegate_, &AppDelegate::approvalPageOpened, this, [this](const QUrl& page) { print(page.toString()); });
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
    print(status);
  }
  if (const std::optional<QString> notice = agent.notice(); notice && notice != notice_) {
    notice_ = notice;
    print(*notice);
  }
}

void HeadlessShell::print(const QString& line) { output_ << line << Qt::endl; }

}  // namespace sendora
