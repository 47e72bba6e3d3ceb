#include "harness/TestServer.h"

#include <chrono>

namespace sendora::testing {

TestServer::TestServer(Handler handler, std::unique_ptr<httplib::Server> server)
    : server_(std::move(server)), scheme_(dynamic_cast<httplib::SSLServer*>(server_.get()) ? "https" : "http") {
  // Recorded in the route, where the body has been read, and before the
  // answer leaves, so the test sees every request its client has sent.
  const auto recording = [this, handler](const httplib::Request& request, httplib::Response& response) {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(Seen{request.method, request.target, request.headers, request.body});
    }
    handler(request, response);
  };
  const std::string everything = ".*";
  server_->Get(everything, recording);
  server_->Post(everything, recording);
  server_->Put(everything, recording);
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Stopping a server that has not started listening would leave its thread waiting.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestServer::~TestServer() {
  {
    std::lock_guard lock(mutex_);
    isReleased_ = true;
  }
  released_.notify_all();
  server_->stop();
  thread_.join();
}

QString TestServer::origin() const { return scheme_ + "://127.0.0.1:" + QString::number(port_); }

std::vector<TestServer::Seen> TestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void TestServer::waitUntilReleased() {
  std::unique_lock lock(mutex_);
  released_.wait(lock, [this] { return isReleased_; });
}

}  // namespace sendora::testing
