#pragma once

#include <QString>
#include <atomic>
#include <thread>
#include <vector>

namespace sendora::testing {

// An HTTP proxy on 127.0.0.1, on threads of its own, that takes its first
// connection and never answers it, as a proxy (or a NAT in front of it)
// whose session for that connection has died; every later connection gets
// the tunnel it asks for, or its plain request forwarded, to the asked port
// of 127.0.0.1. Or an honest one on a slow link.
class StallingProxy {
 public:
  enum class Manner {
    // The first connection is never answered.
    stallsTheFirst,
    // Every connection is carried, what the service sends trickling to the
    // client a kilobyte at a time.
    slow,
  };

  explicit StallingProxy(Manner manner = Manner::stallsTheFirst);
  ~StallingProxy();
  StallingProxy(const StallingProxy&) = delete;
  StallingProxy& operator=(const StallingProxy&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>".
  QString url() const;
  // How many connections the client has opened so far.
  int connections() const { return connections_; }
  // Whether the client has dropped the connection that was never answered.
  bool stalledConnectionDropped() const { return stalledDropped_; }

 private:
  void serve();
  void carry(int client);

  Manner manner_;
  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<bool> stalledDropped_{false};
  std::vector<std::thread> carriers_;
  std::thread thread_;
};

}  // namespace sendora::testing
