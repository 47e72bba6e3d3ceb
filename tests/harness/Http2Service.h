#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <mutex>
#include <thread>

namespace sendora::testing {

// A hostile HTTPS service on 127.0.0.1, on a thread of its own, that offers
// HTTP/2 in the TLS handshake (ALPN) and notes what the client offered. A
// client that takes HTTP/2 gets its answer's headers without end; any other
// gets an HTTP/1.1 head without end. Until the client drops the connection,
// one connection at a time.
class Http2Service {
 public:
  enum class Answer {
    // A HEADERS frame that never ends its headers, then CONTINUATION frames
    // for ever.
    endlessContinuation,
    // HEADERS frames each of one 4,000-byte table entry named 12,000 times.
    tableAbuse,
  };

  // `certificateFile`, `keyFile`: PEM files of the service's certificate.
  Http2Service(Answer answer, const QString& certificateFile, const QString& keyFile);
  ~Http2Service();
  Http2Service(const Http2Service&) = delete;
  Http2Service& operator=(const Http2Service&) = delete;

  bool isReady() const { return context_ != nullptr && listener_ >= 0; }
  // "https://127.0.0.1:<port>".
  QString origin() const;
  // The protocols each handshake offered, in the client's order ("h2,http/1.1").
  QStringList offers() const;
  // The protocol each handshake settled on; empty where none was.
  QStringList chosen() const;

 private:
  void serve();
  void answer(int connection);
  void noteHandshake(const QString& offered, const QString& chosen);

  Answer answer_;
  void* context_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  int stopPipe_[2] = {-1, -1};
  mutable std::mutex mutex_;
  QStringList offers_;
  QStringList chosen_;
  std::thread thread_;
};

}  // namespace sendora::testing
