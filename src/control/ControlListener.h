#pragma once

#include <sys/types.h>

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

// Turns off UBSan's vptr check in a function. That check reads an object's
// type through a pipe it opens, which a process out of descriptors cannot
// open, so it would fail on every sound object in the functions that run
// exactly then (closing the listener, taking the connection that used the
// last descriptor).
#define SENDORA_NO_VPTR_CHECK __attribute__((no_sanitize("vptr")))

namespace sendora {

// The listening end of the control socket, accepted by hand. A failed accept
// (out of descriptors, say) pauses accepting, and a broken socket is made
// anew, each tried again after a growing pause: the socket file stays, so
// clients can always reach the agent again once there is room. Lives on the
// main thread.
class ControlListener : public QObject {
 public:
  // Takes each accepted connection (a nonblocking descriptor it now owns).
  using Accepted = std::function<void(int descriptor)>;
  // Says once per stretch of trouble why no connection can be taken.
  using Trouble = std::function<void(const QString& message)>;

  ControlListener(Accepted accepted, Trouble trouble, QObject* parent = nullptr);
  ~ControlListener() override;

  // Listens at `path` (any file there is replaced), with the file `mode`
  // (the user's alone, or also the group's). False when it cannot.
  bool listen(const QString& path, mode_t mode);

  static constexpr auto kTrouble = "sendora-agent: the control socket cannot take connections (%1); trying again.";

 private:
  bool open();
  void close();
  void acceptPending();
  void pause(int error);
  void retry();

  Accepted accepted_;
  Trouble trouble_;
  QString path_;
  mode_t mode_ = 0;
  int descriptor_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  QTimer retryTimer_;
  std::chrono::milliseconds nextPause_;
  bool told_ = false;
};

}  // namespace sendora
