/*
 * Drives curl's transfers from Qt's event loop without a thread of its own. curl says through
 * onSocket and onTimer which sockets and what delay it waits for; notifiers and one timer then
 * call act, which lets curl work and reports the transfers that ended. A transfer stays in
 * running_ from add until it ends or is removed, and its callback runs only when it ends. The easy
 * handles are not freed here.
 */
#include "client/CurlMulti.h"

#include <QSocketNotifier>
#include <new>

namespace sendora {

// The notifiers of one socket. curl may stop watching a socket from inside
// that socket's own signal, so a watch that goes is turned off at once and
// its notifiers deleted once control has left them.
struct CurlMulti::Watch {
  std::unique_ptr<QSocketNotifier> readable;
  std::unique_ptr<QSocketNotifier> writable;

  Watch(curl_socket_t socket, CurlMulti& multi)
      : readable(std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Read)),
        writable(std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Write)) {
    // The notifier is also the connection's context, so the connection ends with it. The lambda
    // holds the multi by reference, which must outlive the watch.
    QObject::connect(readable.get(), &QSocketNotifier::activated, readable.get(),
                     [&multi, socket] { multi.act(socket, CURL_CSELECT_IN); });
    QObject::connect(writable.get(), &QSocketNotifier::activated, writable.get(),
                     [&multi, socket] { multi.act(socket, CURL_CSELECT_OUT); });
  }

  // Sets both directions each time: CURL_POLL_IN turns reading on and writing off, and
  // CURL_POLL_NONE turns both off.
  void want(int what) {
    readable->setEnabled(what == CURL_POLL_IN || what == CURL_POLL_INOUT);
    writable->setEnabled(what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
  }

  void retire() {
    want(CURL_POLL_NONE);
    readable.release()->deleteLater();
    writable.release()->deleteLater();
  }
};

namespace {

// Once a process, before the first handle: curl's own setup of OpenSSL.
bool isCurlReady() {
  // A static local is initialised once, so later calls return the first result, a failure
  // included.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

}  // namespace

CurlMulti::CurlMulti()
    : multi_(isCurlReady() ? curl_multi_init() : nullptr), share_(multi_ ? curl_share_init() : nullptr) {
  if (!multi_ || !share_) throw std::bad_alloc();
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlMulti::onSocket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlMulti::onTimer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  timer_.setSingleShot(true);
  QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
}

CurlMulti::~CurlMulti() {
  // curl wants the easy handles taken out before the multi handle is cleaned up. Their callbacks
  // are not called.
  for (const auto& [easy, finished] : running_) curl_multi_remove_handle(multi_, easy);
  curl_multi_cleanup(multi_);
  curl_share_cleanup(share_);
}

void CurlMulti::add(CURL* easy, Finished finished) {
  // Recorded before curl gets the handle, so its end always finds the callback.
  running_.emplace(easy, std::move(finished));
  curl_multi_add_handle(multi_, easy);
}

void CurlMulti::remove(CURL* easy) {
  // A handle that has already ended or was never added is left alone, so removing twice does no
  // harm. Nothing is reported for a removed transfer.
  if (running_.erase(easy) == 0) return;
  curl_multi_remove_handle(multi_, easy);
}

int CurlMulti::onSocket(CURL*, curl_socket_t socket, int what, void* self, void*) {
  static_cast<CurlMulti*>(self)->watch(socket, what);
  return 0;
}

int CurlMulti::onTimer(CURLM*, long milliseconds, void* self) {
  QTimer& timer = static_cast<CurlMulti*>(self)->timer_;
  // curl may not be called back from inside its own callback: even "now" is
  // a turn of the event loop away.
  if (milliseconds < 0) {
    // A negative time is curl's way of saying that it needs no timer now.
    timer.stop();
  } else {
    timer.start(static_cast<int>(milliseconds));
  }
  return 0;
}

void CurlMulti::watch(curl_socket_t socket, int what) {
  auto found = watches_.find(socket);
  if (what == CURL_POLL_REMOVE) {
    if (found == watches_.end()) return;
    found->second->retire();
    watches_.erase(found);
    return;
  }
  if (found == watches_.end()) found = watches_.emplace(socket, std::make_unique<Watch>(socket, *this)).first;
  // Also needed for a new watch: Qt's notifiers start enabled, and curl may want only one
  // direction.
  found->second->want(what);
}

void CurlMulti::act(curl_socket_t socket, int events) {
  int running = 0;
  // Any call may end transfers, even ones on other sockets, so the finished ones are collected
  // after each.
  curl_multi_socket_action(multi_, socket, events, &running);
  reapFinished();
}

void CurlMulti::reapFinished() {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* const easy = message->easy_handle;
    // Copied out now, because curl's message is no longer valid once the handle is removed.
    const CURLcode result = message->data.result;
    const auto found = running_.find(easy);
    if (found == running_.end()) continue;
    // The callback is moved out, and the handle forgotten here and in curl, before the call. The
    // callback may therefore add the same handle again or remove it without disturbing this loop.
    Finished finished = std::move(found->second);
    running_.erase(found);
    curl_multi_remove_handle(multi_, easy);
    finished(result);
  }
}

}  // namespace sendora
