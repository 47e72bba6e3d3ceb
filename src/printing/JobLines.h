#pragma once

#include <QString>
#include <optional>

// Readers of the job lines the CUPS tools print.
namespace sendora::printerparsing {

// The CUPS job id ("queue-number") in lp's answer, if it names one for `queue`.
std::optional<QString> jobID(const QString& output, const QString& queue);
// Whether a job list of lpstat -o has a line whose first word is `id`.
bool namesJob(const QString& list, const QString& id);

}  // namespace sendora::printerparsing
