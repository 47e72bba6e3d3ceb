#pragma once

#include <httplib.h>

#include <QString>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sendora::testing {

// A real HTTP(S) server on 127.0.0.1 on a thread of its own. Every request,
// whatever its method and path, goes to the one handler given; the server
// records each request before the handler answers it.
class TestServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  struct Seen {
    std::string method;
    std::string target;  // path and query as sent
    httplib::Headers headers;
    std::string body;
  };

  explicit TestServer(Handler handler, std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>());
  ~TestServer();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>", or https for a TLS server.
  QString origin() const;
  std::vector<Seen> requests() const;

  // Handlers that hold a response back wait here until the test ends.
  void waitUntilReleased();

 private:
  std::unique_ptr<httplib::Server> server_;
  QString scheme_;
  int port_ = -1;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool isReleased_ = false;
  std::vector<Seen> requests_;
};

}  // namespace sendora::testing
