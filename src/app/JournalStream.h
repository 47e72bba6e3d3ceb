#pragma once

#include <QByteArray>
#include <QIODevice>

namespace sendora {

// Whether `descriptor` is the journal's stream that systemd connected this
// service to: JOURNAL_STREAM names its device and inode. A child whose output
// goes elsewhere inherits the variable, so the descriptor itself is compared.
bool isJournalStream(int descriptor);

// The journal's syslog priorities, at the start of a line.
inline constexpr auto kJournalError = "<3>";
inline constexpr auto kJournalWarning = "<4>";
inline constexpr auto kJournalInformation = "<6>";

// Writes to `target` with `prefix` at the start of every line: what the
// agent says on standard error is a warning to the journal.
class PrefixedLines : public QIODevice {
 public:
  PrefixedLines(QIODevice& target, QByteArray prefix);

 protected:
  qint64 readData(char* data, qint64 size) override;
  qint64 writeData(const char* data, qint64 size) override;

 private:
  QIODevice& target_;
  QByteArray prefix_;
  bool atLineStart_ = true;
};

}  // namespace sendora
