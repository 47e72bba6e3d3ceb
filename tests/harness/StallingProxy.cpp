#include "harness/StallingProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "harness/LoopbackListener.h"

namespace sendora::testing {
namespace {

constexpr auto kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";
constexpr auto kHeadEnd = "\r\n\r\n";
constexpr std::size_t kLargestRequestHead = 8 * 1024;
constexpr std::size_t kRelayChunk = 16 * 1024;
// A slow link: a kilobyte every two milliseconds.
constexpr std::size_t kSlowPiece = 1024;
constexpr auto kSlowPause = std::chrono::milliseconds(2);

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// Waits until one of `fds` can be read (or has hung up); false once `stop`
// can be read, or on an error.
bool waitForInput(std::vector<pollfd>& fds, int stop) {
  for (pollfd& watched : fds) watched.events = POLLIN | POLLRDHUP;
  fds.push_back({stop, POLLIN, 0});
  int ready = 0;
  while ((ready = ::poll(fds.data(), fds.size(), -1)) < 0 && errno == EINTR) {
  }
  const bool stopped = ready < 0 || (fds.back().revents & POLLIN);
  fds.pop_back();
  return !stopped;
}

bool sendAll(int fd, const char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t count = ::send(fd, bytes + done, size - done, MSG_NOSIGNAL);
    if (count <= 0) return false;
    done += static_cast<std::size_t>(count);
  }
  return true;
}

// The head of the client's request, read up to its blank line (with
// whatever came with it); empty when the client went or the proxy stops first.
std::string requestHead(int client, int stop) {
  std::string head;
  char buffer[1024];
  while (head.find(kHeadEnd) == std::string::npos && head.size() < kLargestRequestHead) {
    std::vector<pollfd> fds{{client, 0, 0}};
    if (!waitForInput(fds, stop)) return {};
    const ssize_t count = ::recv(client, buffer, sizeof buffer, 0);
    if (count <= 0) return {};
    head.append(buffer, static_cast<std::size_t>(count));
  }
  return head;
}

struct Destination {
  int port = 0;
  bool isTunnel = false;
};

// Where "CONNECT host:port HTTP/1.1" or "GET http://host:port/path HTTP/1.1"
// goes; port 0 for any other request.
Destination destinationOf(const std::string& head) {
  char host[256] = {};
  Destination destination;
  if (std::sscanf(head.c_str(), "CONNECT %255[^:]:%d HTTP/1.", host, &destination.port) == 2) {
    destination.isTunnel = true;
  } else if (std::sscanf(head.c_str(), "%*s http://%255[^:/]:%d/", host, &destination.port) != 2) {
    destination.port = 0;
  }
  return destination;
}

// Sends in pieces with a pause after each, as a slow link delivers.
bool sendSlowly(int fd, const char* bytes, std::size_t size) {
  for (std::size_t done = 0; done < size; done += kSlowPiece) {
    if (!sendAll(fd, bytes + done, std::min(kSlowPiece, size - done))) return false;
    std::this_thread::sleep_for(kSlowPause);
  }
  return true;
}

// Copies what one side sends to the other until either side ends or the
// proxy stops; what the target sends goes slowly when `slow`.
void relay(int client, int target, int stop, bool slow) {
  char buffer[kRelayChunk];
  for (;;) {
    std::vector<pollfd> fds{{client, 0, 0}, {target, 0, 0}};
    if (!waitForInput(fds, stop)) return;
    for (std::size_t side = 0; side < 2; ++side) {
      if (!fds[side].revents) continue;
      const ssize_t count = ::recv(fds[side].fd, buffer, sizeof buffer, 0);
      const auto size = static_cast<std::size_t>(count);
      const bool toClient = side == 1;
      if (count <= 0 ||
          !(slow && toClient ? sendSlowly(client, buffer, size) : sendAll(fds[1 - side].fd, buffer, size))) {
        return;
      }
    }
  }
}

}  // namespace

StallingProxy::StallingProxy(Manner manner) : manner_(manner) {
  const LoopbackListener listener = listenOnLoopback(16);
  listener_ = listener.fd;
  port_ = listener.port;
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0) return;
  thread_ = std::thread([this] { serve(); });
}

StallingProxy::~StallingProxy() {
  if (stopPipe_[1] >= 0 && ::write(stopPipe_[1], "s", 1) < 0) {
    // The threads then end at their next wait anyway: the pipe is closed below.
  }
  if (thread_.joinable()) thread_.join();
  for (std::thread& carrier : carriers_) carrier.join();
  for (const int fd : {listener_, stopPipe_[0], stopPipe_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

QString StallingProxy::url() const { return "http://127.0.0.1:" + QString::number(port_); }

// The first connection stays on this thread, unanswered, and is watched for
// the client dropping it; the others are carried on threads of their own.
void StallingProxy::serve() {
  int stalled = -1;
  for (;;) {
    std::vector<pollfd> fds{{listener_, 0, 0}};
    if (stalled >= 0) fds.push_back({stalled, 0, 0});
    if (!waitForInput(fds, stopPipe_[0])) break;
    if (stalled >= 0 && fds[1].revents) {
      char byte = 0;
      // The CONNECT itself is read and ignored; an end of the stream is the drop.
      if (::recv(stalled, &byte, 1, 0) <= 0) {
        stalledDropped_ = true;
        ::close(stalled);
        stalled = -1;
      }
    }
    if (!fds[0].revents) continue;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    if (connections_++ == 0 && manner_ == Manner::stallsTheFirst) {
      stalled = connection;
      continue;
    }
    carriers_.emplace_back([this, connection] { carry(connection); });
  }
  if (stalled >= 0) ::close(stalled);
}

// A tunnel is opened with the proxy's answer; a plain request is passed on
// as it came, its answer relayed back.
void StallingProxy::carry(int client) {
  const std::string head = requestHead(client, stopPipe_[0]);
  const Destination destination = destinationOf(head);
  const int target = destination.port > 0 ? ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
  const sockaddr_in address = loopback(destination.port);
  const std::string opening = destination.isTunnel ? kEstablished : head;
  const int openingSide = destination.isTunnel ? client : target;
  if (target >= 0 && ::connect(target, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      sendAll(openingSide, opening.data(), opening.size())) {
    relay(client, target, stopPipe_[0], manner_ == Manner::slow);
  }
  if (target >= 0) ::close(target);
  ::close(client);
}

}  // namespace sendora::testing
