// The CUPS job id in lp's answer, and the job list lookup that follows it:
// the queue name, a NUL, then the output.
#include <algorithm>

#include "FuzzInput.h"
#include "printing/JobLines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sendora;
  using fuzz::require;
  const QList<QByteArray> parts = fuzz::pieces(fuzz::bytes(data, size), 2);
  const QString queue = QString::fromUtf8(parts[0]);
  const QString output = QString::fromUtf8(parts[1]);
  const std::optional<QString> id = printerparsing::jobID(output, queue);
  printerparsing::namesJob(output, queue);
  if (!id) return 0;
  require(id->startsWith(queue + u'-'), "the id names the queue");
  const QString number = id->sliced(queue.size() + 1);
  require(
      !number.isEmpty() && std::all_of(number.begin(), number.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }),
      "the job number is digits only");
  require(std::any_of(number.begin(), number.end(), [](QChar c) { return c != u'0'; }), "the job number is positive");
  require(output.contains(*id), "the id is one lp printed");
  return 0;
}
