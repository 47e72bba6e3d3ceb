#pragma once

#include <QString>
#include <atomic>
#include <memory>
#include <thread>

#include "harness/TestQueue.h"

namespace sendora::harness {

// A printer that takes no data until released, and a queue of its own that
// prints to it: a job stays "processing" in CUPS for as long as a test wants.
// It listens on a free port of 127.0.0.1 chosen when it is made.
class HeldPrinter {
 public:
  HeldPrinter();
  ~HeldPrinter();
  HeldPrinter(const HeldPrinter&) = delete;
  HeldPrinter& operator=(const HeldPrinter&) = delete;

  // Listening, with its queue in CUPS.
  bool isReady() const { return listener_ >= 0 && queue_ && queue_->isReady(); }
  const TestQueue& queue() const { return *queue_; }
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
  std::unique_ptr<TestQueue> queue_;
  std::jthread thread_;
};

}  // namespace sendora::harness
