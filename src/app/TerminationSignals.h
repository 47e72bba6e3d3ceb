#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace sendora {

// Brings SIGTERM and SIGINT onto the event loop: the handler only writes a
// byte into a pipe, and the loop calls `onSignal` for each byte it reads. A
// handler (unlike a blocked signal mask) is reset when a child process starts
// another program, so children still die of the signals they are sent.
// One instance per process; once it goes, the two signals are ignored for
// the rest of the process's teardown (children still start with the default).
class TerminationSignals : public QObject {
 public:
  explicit TerminationSignals(std::function<void()> onSignal, QObject* parent = nullptr);
  ~TerminationSignals() override;

 private:
  static void handle(int signal);
  void drain();

  std::function<void()> onSignal_;
  int readEnd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace sendora
