#pragma once

#include <cups/cups.h>

#include <chrono>
#include <memory>

namespace sendora {

// A connection of our own to the print system (CUPS_SERVER or the local
// socket, as the command-line tools use), for one libcups request at a time.
// libcups waits up to a minute for a silent server by default; a hung cupsd
// must not hold a job, a stop or the exit that long, so connecting and every
// wait for the server are limited here.
class CupsConnection {
 public:
  // How long connecting, and each wait for the server, may take.
  static constexpr std::chrono::milliseconds kTimeLimit{5000};

  // Connects at once; when that fails, every request fails as one.
  explicit CupsConnection(std::chrono::milliseconds limit = kTimeLimit);

  struct MessageDeleter {
    void operator()(ipp_t* message) const { ippDelete(message); }
  };
  using Message = std::unique_ptr<ipp_t, MessageDeleter>;

  // Sends `request` (which it takes and frees) to the server's root and
  // returns the response: none when the request failed or ran out of time,
  // or the server refused it.
  Message perform(ipp_t* request) const;

  struct DestinationsDeleter {
    int count = 0;
    void operator()(cups_dest_t* destinations) const { cupsFreeDests(count, destinations); }
  };
  // Destinations freed with the count they came with.
  using Destinations = std::unique_ptr<cups_dest_t[], DestinationsDeleter>;
  // Every destination libcups knows through this connection
  // (cupsGetDests2): the server's queues and classes, and the printers it
  // finds on the network within its own quarter of a second; none when the
  // connection failed. The count is the deleter's.
  Destinations destinations() const;

 private:
  struct Closer {
    void operator()(http_t* http) const { httpClose(http); }
  };
  std::unique_ptr<http_t, Closer> http_;
};

}  // namespace sendora
