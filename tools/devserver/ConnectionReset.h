#pragma once

#include <httplib.h>

namespace devserver {

// Ends a request's connection without an answer, as a crashed or overloaded
// service would. The server library does not hand its handlers the socket,
// so it is found among the process's sockets by the request's two ports.
class ConnectionReset {
 public:
  static void abort(const httplib::Request& request);
};

}  // namespace devserver
