#include "harness/HeldPrinter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "harness/LoopbackListener.h"

namespace sendora::harness {
namespace {

constexpr int kPollMs = 50;
constexpr auto kQueuePrefix = "SendoraHeld";
constexpr auto kDevice = "socket://127.0.0.1:%1";

}  // namespace

HeldPrinter::HeldPrinter() {
  const testing::LoopbackListener listener = testing::listenOnLoopback(8);
  if (listener.fd < 0) return;
  listener_ = listener.fd;
  queue_ = std::make_unique<TestQueue>(kQueuePrefix, QString(kDevice).arg(listener.port));
  thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
}

HeldPrinter::~HeldPrinter() {
  // The queue goes first, with its jobs, while nothing waits on the listener.
  queue_.reset();
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  if (listener_ >= 0) ::close(listener_);
}

void HeldPrinter::serve(std::stop_token stop) {
  // Until released, connections wait in the backlog: the kernel has accepted
  // them, and the data the print system sends waits in their buffers.
  while (!stop.stop_requested()) {
    pollfd ready{listener_, POLLIN, 0};
    if (!released_ || ::poll(&ready, 1, kPollMs) <= 0) {
      if (!released_) ::usleep(kPollMs * 1000);
      continue;
    }
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) drain(connection);
  }
}

void HeldPrinter::drain(int connection) {
  const timeval limit{10, 0};
  ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char buffer[4096];
  ssize_t read = 0;
  bool data = false;
  while ((read = ::read(connection, buffer, sizeof buffer)) > 0) data = true;
  if (data) ++documents_;
  ::close(connection);
}

}  // namespace sendora::harness
