/*
 * Speeds up a printer service by replacing its clock and sleep, and turns a Qt event loop until a
 * condition holds or time runs out.
 */
#include "harness/QuickPrinting.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include "support/PosixClock.h"

namespace sendora::harness {
namespace {

constexpr double kPace = 10.0;
constexpr double kPollSeconds = 0.1;
constexpr int kAskMs = 20;

}  // namespace

PrinterService quickPrinting() {
  PrinterService service = PrinterService::system();
  const double start = PosixClock::awake().now();
  // Counts from zero at creation: 3 real seconds read as 30.
  service.now = [start] { return kPace * (PosixClock::awake().now() - start); };
  // Ignores the length asked for: 0.1 real seconds, one second on the clock above.
  service.sleep = [](double, std::stop_token token) { return PosixClock::continuous().sleep(kPollSeconds, token); };
  return service;
}

bool runUntil(const std::function<bool()>& holds, std::chrono::milliseconds limit) {
  const QDeadlineTimer deadline(limit);
  QEventLoop loop;
  QTimer ask;
  QObject::connect(&ask, &QTimer::timeout, &loop, [&] {
    if (holds() || deadline.hasExpired()) loop.quit();
  });
  ask.start(kAskMs);
  if (!holds()) loop.exec();
  return holds();
}

}  // namespace sendora::harness
