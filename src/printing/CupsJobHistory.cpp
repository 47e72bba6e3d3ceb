#include "printing/CupsJobHistory.h"

#include <cups/cups.h>

#include <QByteArray>
#include <thread>

#include "support/Completion.h"

namespace sendora {

QCoro::Task<JobHistory::Ending> CupsJobHistory::ending(QString id, QString queue, std::stop_token token) {
  bool isNumber = false;
  const int jobNumber = id.sliced(id.lastIndexOf(u'-') + 1).toInt(&isNumber);
  if (!isNumber) co_return Ending::unknown;
  const Completion<Ending> outcome;
  // The thread holds its own copies; if the caller stops waiting, the query
  // still ends by itself and its answer is dropped.
  std::thread([outcome, queue = queue.toUtf8(), jobNumber] { outcome.succeed(query(queue, jobNumber)); }).detach();
  co_return co_await outcome.wait(token);
}

JobHistory::Ending CupsJobHistory::query(const QByteArray& queue, int jobNumber) {
  cups_job_t* jobs = nullptr;
  const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.constData(), 0, CUPS_WHICHJOBS_COMPLETED);
  Ending ending = Ending::unknown;
  for (int index = 0; index < count; ++index) {
    if (jobs[index].id != jobNumber) continue;
    const ipp_jstate_t state = jobs[index].state;
    ending = state == IPP_JSTATE_COMPLETED                                   ? Ending::printed
             : (state == IPP_JSTATE_CANCELED || state == IPP_JSTATE_ABORTED) ? Ending::cancelled
                                                                             : Ending::unknown;
  }
  cupsFreeJobs(count, jobs);
  return ending;
}

}  // namespace sendora
