/*
 * Plays a server whose answers never finish, to show how a client copes. The constructor opens the
 * listener and a stop pipe, then starts one thread that accepts a connection, sends an opening and
 * repeats a refrain until the client goes. Each blocking wait also watches the pipe, so the
 * destructor can end the thread at any point. The counters are atomic because the thread updates
 * them while the test reads them.
 */
#include "harness/HostileServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "harness/LoopbackListener.h"

namespace sendora::testing {
namespace {

constexpr auto kStatusLine = "HTTP/1.1 200 OK\r\n";
constexpr auto kJsonHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
constexpr std::size_t kChunk = 16 * 1024;
constexpr std::chrono::milliseconds kPause{1};

// What happened first: `fd` became ready for `events`, the client shut its
// end of the connection, or the server was told to stop.
enum class Wait { ready, dropped, stopped };

// The order of the checks matters: a stop outranks a drop, and a drop outranks readiness, so a
// socket that is both writable and hung up counts as dropped. The stop byte is never read from the
// pipe, which makes every later wait return stopped as well.
Wait waitFor(int fd, short events, int stop) {
  pollfd watched[2] = {{fd, static_cast<short>(events | POLLRDHUP), 0}, {stop, POLLIN, 0}};
  while (::poll(watched, 2, -1) < 0) {
    if (errno != EINTR) return Wait::stopped;
  }
  if (watched[1].revents & POLLIN) return Wait::stopped;
  if (watched[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) return Wait::dropped;
  return Wait::ready;
}

// What follows the start of the answer, over and over.
std::string refrain(HostileServer::Answer answer) {
  switch (answer) {
    case HostileServer::Answer::endlessHeaders: {
      // Each name carries the length so far, which keeps the names within a block distinct:
      // X-Filler-0 makes a line of 27 bytes, so X-Filler-27 follows.
      std::string lines;
      while (lines.size() < kChunk) lines += "X-Filler-" + std::to_string(lines.size()) + ": more and more\r\n";
      return lines;
    }
    case HostileServer::Answer::endlessHeaderLine:
    case HostileServer::Answer::endlessStatusLine:
      return std::string(kChunk, 'a');
    case HostileServer::Answer::silence:
      break;
    case HostileServer::Answer::endlessBody:
    case HostileServer::Answer::largeHeadThenEndlessBody: {
      char size[16];
      // The size line of a chunk is hexadecimal: 16384 gives "4000". The spaces after it are legal
      // JSON whitespace, so a parser never meets a value or an error.
      std::snprintf(size, sizeof size, "%zx\r\n", kChunk);
      return size + std::string(kChunk, ' ') + "\r\n";
    }
  }
  return {};
}

std::string opening(HostileServer::Answer answer) {
  switch (answer) {
    case HostileServer::Answer::endlessHeaders:
      return kStatusLine;
    case HostileServer::Answer::endlessHeaderLine:
      return std::string(kStatusLine) + "X-Endless: ";
    case HostileServer::Answer::endlessStatusLine:
      return "HTTP/1.1 200 ";
    case HostileServer::Answer::endlessBody:
      return kJsonHead;
    case HostileServer::Answer::silence:
      break;
    case HostileServer::Answer::largeHeadThenEndlessBody: {
      // Drops the blank line that ends the head, so that 16 headers of 5 KiB each still belong to
      // it; the return puts it back.
      std::string head = std::string(kJsonHead).substr(0, std::string(kJsonHead).size() - 2);
      for (int line = 0; line < 16; ++line)
        head += "X-Large-" + std::to_string(line) + ": " + std::string(5 * 1024, 'h') + "\r\n";
      return head + "\r\n";
    }
  }
  return {};
}

}  // namespace

HostileServer::HostileServer(Answer answer) : answer_(answer) {
  const LoopbackListener listener = listenOnLoopback(16);
  listener_ = listener.fd;
  port_ = listener.port;
  // The pipe must exist before the thread, which polls it from its first wait.
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0) return;
  thread_ = std::thread([this] { serve(); });
}

HostileServer::~HostileServer() {
  // The flag ends a sending loop that never has to wait, and the byte wakes a thread blocked in
  // poll. The descriptors are closed only after the join, since the thread uses them until then.
  stopping_ = true;
  if (stopPipe_[1] >= 0 && ::write(stopPipe_[1], "s", 1) < 0) {
    // The thread then ends at its next wait anyway: the pipe is closed below.
  }
  if (thread_.joinable()) thread_.join();
  for (const int fd : {listener_, stopPipe_[0], stopPipe_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

QString HostileServer::origin() const { return "http://127.0.0.1:" + QString::number(port_); }

void HostileServer::serve() {
  while (waitFor(listener_, POLLIN, stopPipe_[0]) == Wait::ready) {
    // Non-blocking, so that a client that stops reading leads to a wait that also sees the stop
    // pipe, not to a send that nothing interrupts.
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection < 0) continue;
    answer(connection);
    ::close(connection);
  }
}

void HostileServer::answer(int connection) {
  if (answer_ == Answer::silence) {
    // With no events asked for, the arriving request does not end the wait; only a hang-up, an
    // error or a stop does.
    if (waitFor(connection, 0, stopPipe_[0]) == Wait::dropped) ++dropped_;
    return;
  }
  const std::string start = opening(answer_);
  const std::string more = refrain(answer_);
  if (!sendAll(connection, start.data(), start.size())) return;
  // Paced at 16 MB/s, about what a fast network brings: on the loopback
  // interface an unpaced answer outruns any reader.
  while (!stopping_ && sendAll(connection, more.data(), more.size())) std::this_thread::sleep_for(kPause);
}

// False once the client has gone or the server stops.
bool HostileServer::sendAll(int connection, const char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and by default end
    // the whole test process.
    const ssize_t count = ::send(connection, bytes + done, size - done, MSG_NOSIGNAL);
    if (count > 0) {
      done += static_cast<std::size_t>(count);
      // Counts what the kernel took, which can run ahead of what the client has read.
      sent_ += count;
    } else if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
      const Wait wait = waitFor(connection, POLLOUT, stopPipe_[0]);
      if (wait == Wait::dropped) ++dropped_;
      if (wait != Wait::ready) return false;
    } else {
      ++dropped_;
      return false;
    }
  }
  return true;
}

}  // namespace sendora::testing
