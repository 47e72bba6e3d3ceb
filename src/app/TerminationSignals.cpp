#include "app/TerminationSignals.h"

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <system_error>

namespace sendora {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};

std::atomic<int> writeEnd{-1};

void install(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : kSignals) sigaction(signal, &action, nullptr);
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void()> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  readEnd_ = ends[0];
  writeEnd = ends[1];
  notifier_ = std::make_unique<QSocketNotifier>(readEnd_, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &TerminationSignals::drain);
  install(&TerminationSignals::handle);
}

TerminationSignals::~TerminationSignals() {
  // The event loop has ended: the process is on its way out by its own flow,
  // and a late signal must not cut that short the default way.
  install(SIG_IGN);
  notifier_.reset();
  close(writeEnd.exchange(-1));
  close(readEnd_);
}

void TerminationSignals::handle(int) {
  const int saved = errno;
  const char byte = 1;
  // A full pipe already holds a wake-up; losing this byte loses nothing.
  [[maybe_unused]] const ssize_t written = write(writeEnd.load(), &byte, 1);
  errno = saved;
}

// Each byte is one signal delivered: a second one is a second request.
void TerminationSignals::drain() {
  char bytes[64];
  ssize_t count = 0;
  while ((count = read(readEnd_, bytes, sizeof bytes)) > 0) {
    for (ssize_t signal = 0; signal < count; ++signal) onSignal_();
  }
}

}  // namespace sendora
