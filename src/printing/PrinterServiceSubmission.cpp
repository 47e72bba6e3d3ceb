/*
 * Submits one file to a local print queue by running lp and turns the outcome into a PrintResult.
 * The request is checked against the printer list first; then the command runs and its output is
 * searched for the job id that a success must carry. Refusals and command failures come back as
 * failed results, while a stop leaves as Cancelled.
 */
#include <algorithm>

#include "PrinterService.h"
#include "support/Cancelled.h"
#include "support/Text.h"

namespace sendora {
namespace {

constexpr auto kLp = "/usr/bin/lp";
constexpr auto kRequestPrefix = QLatin1StringView("request id is ");
constexpr auto kInvalidJob = "Invalid print job";
constexpr auto kCouldNotRun = "Could not run the local print command.";
constexpr auto kSpoolerExited = "Local spooler exited with code %1.";
constexpr auto kNotIdentified = "Could not identify the CUPS job after submission. Check the printer before retrying.";

// Both texts become command arguments, which end at the first NUL, so one inside would cut the
// value short.
bool isValid(const PrintRequest& job) {
  return job.copies >= 1 && !job.title.contains(QChar(u'\0')) && !job.printerName.contains(QChar(u'\0'));
}

// The result points into the list, which must outlive it; null means no name matched.
const LocalPrinter* findNamed(const QList<LocalPrinter>& printers, const QString& name) {
  const auto found = std::find_if(printers.begin(), printers.end(), [&](const auto& p) { return p.name == name; });
  return found == printers.end() ? nullptr : &*found;
}

// Needs a non-zero digit: 12 passes, 0 and an empty text do not.
bool isJobNumber(const QString& text) {
  const auto isDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
  return !text.isEmpty() && std::all_of(text.begin(), text.end(), isDigit) &&
         std::any_of(text.begin(), text.end(), [](QChar c) { return c != u'0'; });
}

}  // namespace

QCoro::Task<PrintResult> PrinterService::printDocument(PrintRequest job, QString file, QList<LocalPrinter> printers,
                                                       std::stop_token token) const {
  // The coroutine frame keeps this copy, so the wait below does not rely on the service object
  // surviving it.
  const PrinterService self = *this;
  const PrinterCondition condition = PrinterService::condition(findNamed(printers, job.printerName));
  if (condition.kind == PrinterCondition::Kind::blocked) co_return PrintResult::failed(condition.message);
  if (!isValid(job)) co_return PrintResult::failed(kInvalidJob);
  if (token.stop_requested()) throw Cancelled();

  const QStringList arguments{"-d", job.printerName, "-n", QString::number(job.copies), "-t", job.title, file};
  std::optional<CommandResult> submitted;
  try {
    submitted = co_await self.runner->run(kLp, arguments, token);
  } catch (const Cancelled&) {
    throw;
  } catch (...) {
    // Anything but a cancellation means lp never started.
  }
  if (!submitted) co_return PrintResult::failed(kCouldNotRun);
  // The job may be queued by now, but a cancelled caller gets no result.
  if (token.stop_requested()) throw Cancelled();
  if (submitted->exitCode != 0) co_return PrintResult::failed(QString(kSpoolerExited).arg(submitted->exitCode));
  const std::optional<QString> id = jobID(submitted->output, job.printerName);
  // lp exited with 0, so the job may be queued: nothingPrinted stays false.
  if (!id) co_return PrintResult::failed(kNotIdentified);
  co_return PrintResult{JobState::printing, std::nullopt, id};
}

// For queue office, "request id is office-12 (1 file(s))" gives office-12, while office-2-12 is
// passed over because 2-12 is not all digits.
std::optional<QString> PrinterService::jobID(const QString& output, const QString& queue) {
  const QString prefix = queue + u'-';
  for (const QString& line : text::lines(output)) {
    if (!line.startsWith(kRequestPrefix)) continue;
    const QStringList words = text::words(line.mid(kRequestPrefix.size()));
    if (words.isEmpty()) continue;
    const QString& candidate = words.front();
    if (candidate.startsWith(prefix) && isJobNumber(candidate.mid(prefix.size()))) return candidate;
  }
  return std::nullopt;
}

}  // namespace sendora
