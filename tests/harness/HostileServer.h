#pragma once

#include <QString>
#include <atomic>
#include <thread>

namespace sendora::testing {

// A raw TCP server on 127.0.0.1, on a thread of its own, that answers each
// connection (one at a time, without reading the request) with an answer
// that never ends (at a fast network's pace), until the client drops the
// connection. For the hostile
// services a well-behaved HTTP server cannot play.
class HostileServer {
 public:
  enum class Answer {
    // A status line, then header lines for ever.
    endlessHeaders,
    // A status line, then one header line that never ends.
    endlessHeaderLine,
    // A status line that never ends.
    endlessStatusLine,
    // A whole head announcing JSON, then a chunked body for ever.
    endlessBody,
    // A whole head of 80 KiB (in few enough lines for Qt to take them), then
    // a chunked body for ever.
    largeHeadThenEndlessBody,
    // Nothing at all: the connection is taken and never answered, as by a
    // server that hangs.
    silence,
  };

  explicit HostileServer(Answer answer);
  ~HostileServer();
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>".
  QString origin() const;
  // How many connections the client has dropped so far.
  int droppedConnections() const { return dropped_; }
  // How many bytes the clients have taken so far.
  qint64 bytesSent() const { return sent_; }

 private:
  void serve();
  void answer(int connection);
  bool sendAll(int connection, const char* bytes, std::size_t size);

  Answer answer_;
  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> dropped_{0};
  std::atomic<qint64> sent_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace sendora::testing
