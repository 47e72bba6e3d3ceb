#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace sendora::printerparsing {

// Whether a status text signals trouble: whether, lower-cased, it holds one
// of the problem words anywhere.
bool hasProblem(QStringView text);

// `text` without CUPS's notes about itself (the words that begin with
// "cups-", such as cups-ipp-missing-job-history or
// cups-waiting-for-job-completed): they stay on healthy queues and are no
// condition of the printer. Its notes about a filter stay. The words kept
// are joined by single spaces; none when there was nothing to leave out.
std::optional<QString> withoutBookkeeping(QStringView text);

}  // namespace sendora::printerparsing
