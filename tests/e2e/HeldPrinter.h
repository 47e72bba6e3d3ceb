#pragma once

#include <atomic>
#include <thread>

namespace sendora::e2e {

// The printer behind the SendoraHeld queue: it listens on the queue's port
// but takes no data until released, so a job stays in CUPS meanwhile.
class HeldPrinter {
 public:
  static constexpr int kPort = 39631;

  HeldPrinter();
  ~HeldPrinter();
  HeldPrinter(const HeldPrinter&) = delete;
  HeldPrinter& operator=(const HeldPrinter&) = delete;

  bool listening() const { return listener_ >= 0; }
  // From now on every connection is read to its end and closed.
  void release() { released_ = true; }
  // How many connections brought data.
  int documents() const { return documents_; }

 private:
  void serve(std::stop_token stop);
  void drain(int connection);

  int listener_ = -1;
  std::atomic<bool> released_ = false;
  std::atomic<int> documents_ = 0;
  std::jthread thread_;
};

}  // namespace sendora::e2e
