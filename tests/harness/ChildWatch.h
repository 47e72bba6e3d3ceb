#pragma once

#include <QByteArray>
#include <QList>
#include <mutex>
#include <thread>

namespace sendora::harness {

// The command lines that the children of this process show in /proc while
// it watches, each once: what every local user can read of them, as
// /proc/PID/cmdline is open to all. Polls from a thread of its own, which
// ends with it; a child that starts and ends between two polls is missed.
class ChildWatch {
 public:
  using CommandLine = QList<QByteArray>;

  ChildWatch();
  ChildWatch(const ChildWatch&) = delete;
  ChildWatch& operator=(const ChildWatch&) = delete;

  QList<CommandLine> seen() const;

 private:
  void look();

  mutable std::mutex mutex_;
  QList<CommandLine> seen_;
  // Last: it stops and is joined before what it writes to goes.
  std::jthread thread_;
};

}  // namespace sendora::harness
