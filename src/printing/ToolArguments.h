#pragma once

#include <QStringView>

namespace sendora::printerparsing {

// Whether the tools would read `argument` as an option. CUPS accepts queue
// names that begin with "-", so a queue name or a job id can.
inline bool readsAsOption(QStringView argument) { return argument.startsWith(u'-'); }

}  // namespace sendora::printerparsing
