#pragma once

#include <curl/curl.h>

#include <QTimer>
#include <functional>
#include <memory>
#include <unordered_map>

class QSocketNotifier;

namespace sendora {

// libcurl's multi interface driven from the Qt event loop of the thread that
// made it: curl names the sockets to watch and the time of its next wake-up,
// a QSocketNotifier per socket and one single-shot timer tell it when. No
// thread of its own. Connections and TLS sessions are kept for every transfer
// of the object, so that the first upload resumes what the long poll set up.
class CurlMulti {
 public:
  // What curl's transfer ended with; called on the event loop, never inside
  // curl, so the transfer may be taken out at once.
  using Finished = std::function<void(CURLcode)>;

  CurlMulti();
  ~CurlMulti();
  CurlMulti(const CurlMulti&) = delete;
  CurlMulti& operator=(const CurlMulti&) = delete;

  // Starts `easy` (which the caller keeps, and takes out again with remove()
  // on every way out); `finished` is called once, when curl is done with it.
  void add(CURL* easy, Finished finished);
  // Takes `easy` out, at once: a transfer under way is aborted, its
  // connection closed rather than drained. Nothing is called for it later.
  void remove(CURL* easy);
  // Sets the handle up to share this object's connections and TLS sessions.
  CURLSH* share() const { return share_; }

 private:
  struct Watch;

  static int onSocket(CURL* easy, curl_socket_t socket, int what, void* self, void* socketData);
  static int onTimer(CURLM* multi, long milliseconds, void* self);
  void watch(curl_socket_t socket, int what);
  void act(curl_socket_t socket, int events);
  void reapFinished();

  CURLM* multi_;
  CURLSH* share_;
  QTimer timer_;
  std::unordered_map<curl_socket_t, std::unique_ptr<Watch>> watches_;
  std::unordered_map<CURL*, Finished> running_;
};

}  // namespace sendora
