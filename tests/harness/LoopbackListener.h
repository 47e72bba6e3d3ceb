#pragma once

namespace sendora::testing {

// A TCP socket that listens on 127.0.0.1 at a port the kernel chose; the
// caller closes it. fd is -1 when it could not be made.
struct LoopbackListener {
  int fd = -1;
  int port = 0;
};

LoopbackListener listenOnLoopback(int backlog);

}  // namespace sendora::testing
