#pragma once

#include <QStringView>

namespace sendora::printerparsing {

// Whether a status text signals trouble: whether, lower-cased, it holds one
// of the problem words anywhere.
bool hasProblem(QStringView text);

}  // namespace sendora::printerparsing
