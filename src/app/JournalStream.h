#pragma once

namespace sendora {

// Whether `descriptor` is the journal's stream that systemd connected this
// service to: JOURNAL_STREAM names its device and inode. A child whose output
// goes elsewhere inherits the variable, so the descriptor itself is compared.
bool isJournalStream(int descriptor);

}  // namespace sendora
