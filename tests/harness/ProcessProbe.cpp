/*
 * Answers questions about processes from /proc: their parents and children, command lines, memory,
 * CPU time, libraries and TCP connections. Connections are joined to a process by matching the
 * socket inodes among its descriptors with those in the kernel's TCP tables. For this process's
 * own sockets it walks the descriptors and asks the kernel for their options directly. Nothing is
 * cached, and a process that has gone reads as empty lists and zeros, because readAll() returns
 * nothing for it.
 */
#include "harness/ProcessProbe.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

namespace sendora::harness {
namespace {

// The state column is hexadecimal text, compared as it is printed.
constexpr auto kEstablished = "01";
// 127.0.0.1 as /proc/net/tcp and tcp6 (v4-mapped) print it.
constexpr auto kLoopbackAddresses = {"0100007F", "0000000000000000FFFF00000100007F"};
constexpr auto kTcpTables = {"/proc/net/tcp", "/proc/net/tcp6"};
// Counted from 0 in pieces split at spaces; the queue sizes and the timer are pairs joined by
// colons, so each pair is one piece.
constexpr int kInodeField = 9;
// Fields of /proc/PID/stat counted after the command's closing parenthesis.
constexpr int kStateField = 0;
constexpr int kParentField = 1;
// A zombie: it has ended, but its parent has not waited for it yet.
constexpr auto kEndedState = "Z";
// proc(5) counts this field as 14, from 1; the PID and the name are cut off and the count here
// starts at 0, so 14 - 3 = 11.
constexpr int kUserTimeField = 11;
constexpr int kSystemTimeField = 12;

QString procPath(pid_t pid, const char* file) { return QStringLiteral("/proc/%1/%2").arg(pid).arg(file); }

QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The fields of /proc/PID/stat after the command name, which may hold spaces
// and parentheses itself; the last ")" ends it.
QList<QByteArray> statFields(const QByteArray& line) {
  // For "7 (a) b) S 1" the last ")" leaves "S" and "1"; the 2 skips the parenthesis and the space
  // after it.
  const qsizetype close = line.lastIndexOf(')');
  if (close < 0) return {};
  return line.mid(close + 2).split(' ');
}

// A number from /proc/PID/status, e.g. "Threads:".
qint64 statusValue(pid_t pid, const QByteArray& key) {
  for (const QByteArray& line : readAll(procPath(pid, "status")).split('\n')) {
    // "VmRSS:  5120 kB" gives 5120: simplified() strips the padding and the split drops the unit.
    if (line.startsWith(key)) return line.mid(key.size()).simplified().split(' ').value(0).toLongLong();
  }
  return 0;
}

struct Connection {
  QByteArray remoteAddress;
  int remotePort = 0;
  QByteArray inode;
};

// Each established TCP connection on this machine, IPv4 and IPv6, as its
// remote end and its socket's inode.
QList<Connection> establishedConnections() {
  QList<Connection> found;
  for (const char* table : kTcpTables) {
    const QList<QByteArray> lines = readAll(table).split('\n');
    // The first line names the columns.
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const QList<QByteArray> fields = lines[i].simplified().split(' ');
      // The size check also drops the empty piece after the table's last newline.
      if (fields.size() <= kInodeField || fields[3] != kEstablished) continue;
      const QByteArray remote = fields[2];
      const qsizetype colon = remote.indexOf(':');
      // Ports are in hexadecimal: "0100007F:1F90" is port 8080.
      found.append({remote.left(colon), remote.mid(colon + 1).toInt(nullptr, 16), fields[kInodeField]});
    }
  }
  return found;
}

}  // namespace

ProcessProbe::Entry ProcessProbe::entry(pid_t pid) {
  const QByteArray line = readAll(procPath(pid, "stat"));
  const qsizetype open = line.indexOf('(');
  const qsizetype close = line.lastIndexOf(')');
  // An unreadable or malformed line gives a default Entry. Fields missing further on read as 0 or
  // empty through value().
  if (open < 0 || close < open) return {};
  const QList<QByteArray> fields = statFields(line);
  return {line.mid(open + 1, close - open - 1), static_cast<pid_t>(fields.value(kParentField).toInt()),
          fields.value(kStateField) == kEndedState};
}

QList<QByteArray> ProcessProbe::commandLine(pid_t pid) {
  QByteArray arguments = readAll(procPath(pid, "cmdline"));
  // Each argument ends with a NUL.
  if (arguments.endsWith('\0')) arguments.chop(1);
  // Splitting an empty array would give one empty argument, so a process without a command line,
  // such as a zombie, gets an empty list. Empty arguments between others are kept.
  return arguments.isEmpty() ? QList<QByteArray>() : arguments.split('\0');
}

QList<pid_t> ProcessProbe::children(pid_t pid) {
  QList<pid_t> found;
  // The kernel lists children under the thread that created them, so the files of all threads are
  // read, not just the main one's.
  for (const QString& task : QDir(procPath(pid, "task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    const QByteArray list = readAll(procPath(pid, "task/") + task + "/children");
    for (const QByteArray& child : list.simplified().split(' ')) {
      if (!child.isEmpty()) found.append(static_cast<pid_t>(child.toInt()));
    }
  }
  return found;
}

// Counts by the remote port, so a connection within this machine counts once, at the client's end;
// the server's end has the port as its local one.
int ProcessProbe::connectionsTo(int port) {
  const QList<Connection> connections = establishedConnections();
  // Another test's server may listen on the same port number on another
  // address (::1, say): only 127.0.0.1 is the world's.
  const auto isLoopback = [](const QByteArray& address) {
    const auto& loopback = kLoopbackAddresses;
    return std::find(loopback.begin(), loopback.end(), address) != loopback.end();
  };
  return static_cast<int>(std::count_if(connections.begin(), connections.end(), [&](const Connection& connection) {
    return connection.remotePort == port && isLoopback(connection.remoteAddress);
  }));
}

QList<int> ProcessProbe::peerPorts(pid_t pid) {
  QSet<QByteArray> sockets;
  const QDir descriptors(procPath(pid, "fd"));
  for (const QString& name : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
    const QString target = QFile::symLinkTarget(descriptors.filePath(name));
    // A socket's link ends in "socket:[4711]", which gives "4711". Links without brackets give
    // nothing, and a word such as "eventpoll" matches no inode in the tables.
    const QString inode = target.section('[', 1).section(']', 0, 0);
    if (!inode.isEmpty()) sockets.insert(inode.toUtf8());
  }
  QList<int> ports;
  for (const Connection& connection : establishedConnections()) {
    // A port is listed once for each connection, so it can appear several times.
    if (sockets.contains(connection.inode)) ports.append(connection.remotePort);
  }
  return ports;
}

namespace {

int optionOf(int fd, int level, int name) {
  // Stays 0 if getsockopt fails, so an option that cannot be read looks switched off.
  int value = 0;
  socklen_t size = sizeof value;
  ::getsockopt(fd, level, name, &value, &size);
  return value;
}

// Each of this process's IPv4 TCP sockets whose address (its own, or its
// peer's) has `port`.
template <typename Visit>
void forEachOwnSocket(int port, int (*address)(int, sockaddr*, socklen_t*), Visit visit) {
  for (const QString& name : QDir(procPath(getpid(), "fd")).entryList(QDir::Files | QDir::System)) {
    const int fd = name.toInt();
    struct stat status {};
    sockaddr_in found{};
    socklen_t length = sizeof found;
    // The order matters: fstat weeds out descriptors closed since the listing, and those that are
    // not sockets, before `address` is asked. getpeername fails on an unconnected socket, which
    // leaves it out. The family is checked before the port is read as an IPv4 one, so IPv6 sockets
    // are passed over.
    if (::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode) &&
        address(fd, reinterpret_cast<sockaddr*>(&found), &length) == 0 && found.sin_family == AF_INET &&
        ntohs(found.sin_port) == port) {
      visit(fd);
    }
  }
}

}  // namespace

QList<ProcessProbe::KeepAlive> ProcessProbe::ownKeepAliveTo(int port) {
  QList<KeepAlive> connections;
  // Matches the peer's port, so these are the connections this process made to a server on `port`.
  forEachOwnSocket(port, ::getpeername, [&connections](int fd) {
    // Idle time and interval are in seconds; the last value is the number of unanswered probes
    // allowed.
    connections.append({optionOf(fd, SOL_SOCKET, SO_KEEPALIVE) != 0, optionOf(fd, IPPROTO_TCP, TCP_KEEPIDLE),
                        optionOf(fd, IPPROTO_TCP, TCP_KEEPINTVL), optionOf(fd, IPPROTO_TCP, TCP_KEEPCNT)});
  });
  return connections;
}

QList<bool> ProcessProbe::ownNoDelayOn(int port) {
  QList<bool> connections;
  // Matches the socket's own port, so these are the connections a server in this process accepted
  // on `port`.
  forEachOwnSocket(port, ::getsockname, [&connections](int fd) {
    // The listening socket has the port too, and no peer.
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
      connections.append(optionOf(fd, IPPROTO_TCP, TCP_NODELAY) != 0);
    }
  });
  return connections;
}

int ProcessProbe::openDescriptors(pid_t pid) {
  return static_cast<int>(QDir(procPath(pid, "fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

int ProcessProbe::threads(pid_t pid) { return static_cast<int>(statusValue(pid, "Threads:")); }

qint64 ProcessProbe::residentKib(pid_t pid) { return statusValue(pid, "VmRSS:"); }

// The highest resident size so far; it does not fall when memory is given back.
qint64 ProcessProbe::peakResidentKib(pid_t pid) { return statusValue(pid, "VmHWM:"); }

// User and system time together, for all threads of the process, in clock ticks and not in
// milliseconds.
qint64 ProcessProbe::cpuTicks(pid_t pid) {
  const QList<QByteArray> fields = statFields(readAll(procPath(pid, "stat")));
  return fields.value(kUserTimeField).toLongLong() + fields.value(kSystemTimeField).toLongLong();
}

// Covers the calling thread alone, so both readings of a measurement must come from the same
// thread. Parts of a microsecond are cut off.
std::chrono::microseconds ProcessProbe::ownThreadCpuTime() {
  timespec used{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
  return std::chrono::seconds(used.tv_sec) +
         std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(used.tv_nsec));
}

QStringList ProcessProbe::mappedLibraries(pid_t pid) {
  // A shared object's name ends in ".so" or carries a version after it.
  static const QRegularExpression library(R"(\.so(\.[0-9]+)*$)");
  QStringList found;
  // A library is usually mapped in several segments, a line each; it is listed once, where it
  // first appears.
  QSet<QString> seen;
  for (const QByteArray& line : readAll(procPath(pid, "maps")).split('\n')) {
    // address perms offset device inode path: the path is the sixth field.
    const QList<QByteArray> fields = line.simplified().split(' ');
    // Anonymous mappings have no path and so only five fields.
    if (fields.size() < 6) continue;
    // A path with spaces was split too, so its pieces are joined again.
    const QString path = QString::fromUtf8(fields.mid(5).join(' '));
    // The leading slash rules out entries like "[vdso]". "libssl.so.3" matches the pattern;
    // "libssl.so.bak" does not.
    if (!path.startsWith('/') || !library.match(path).hasMatch() || seen.contains(path)) continue;
    seen.insert(path);
    found.append(path);
  }
  return found;
}

}  // namespace sendora::harness
