#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <chrono>

namespace sendora::harness {

// What /proc tells about a process and the machine's TCP connections: the
// figures the tests, the soak and the benchmarks judge an agent by. A
// process that has gone reads as empty (no command, no parent, zero counts).
class ProcessProbe {
 public:
  // How a TCP connection probes a peer that has gone silent.
  struct KeepAlive {
    bool enabled = false;
    int idleSeconds = 0;
    int intervalSeconds = 0;
    int probes = 0;
  };

  struct Entry {
    QByteArray command;
    pid_t parent = 0;
    // Ended, and only waiting to be collected by its parent.
    bool ended = false;
  };

  // The process's command name, parent and whether it has ended, from /proc/PID/stat.
  static Entry entry(pid_t pid);
  // The process's arguments, its program first, from /proc/PID/cmdline.
  static QList<QByteArray> commandLine(pid_t pid);
  // The live children of `pid`, of every thread of it.
  static QList<pid_t> children(pid_t pid);
  // Established TCP connections to 127.0.0.1:`port` on this machine, IPv4 and v4-mapped IPv6.
  static int connectionsTo(int port);
  // The remote ports of the process's established TCP connections: whom it talks to.
  static QList<int> peerPorts(pid_t pid);
  // This process's own TCP connections to `port` and how each probes its peer
  // (the options of a socket are read from within its process only).
  static QList<KeepAlive> ownKeepAliveTo(int port);
  // This process's own TCP connections accepted on its `port`, each whether
  // it sends a small write at once (TCP_NODELAY) instead of holding it back.
  static QList<bool> ownNoDelayOn(int port);
  static int openDescriptors(pid_t pid);
  static int threads(pid_t pid);
  static qint64 residentKib(pid_t pid);
  // The most memory the process has held at once, from its start.
  static qint64 peakResidentKib(pid_t pid);
  // The user and system CPU time the process has used, in clock ticks.
  static qint64 cpuTicks(pid_t pid);
  // The CPU time the calling thread has used: on the main thread, what the
  // event loop's own work costs, whatever the test's other threads do.
  static std::chrono::microseconds ownThreadCpuTime();
  // The shared libraries the process has mapped, by path, each once and in
  // order: what shows which libraries a mode of the agent loads.
  static QStringList mappedLibraries(pid_t pid);
};

}  // namespace sendora::harness
