#pragma once

#include <QString>
#include <QUrl>
#include <exception>

namespace sendora {

// What a link attempt shows while it runs, on the main thread. How it ended
// is the attempt's outcome instead, which the agent applies or drops.
class LinkObserver {
 public:
  virtual ~LinkObserver() = default;

  // Opens the page where the user approves the link; whether a browser opened it.
  virtual bool openApprovalPage(const QUrl& page) = 0;
  // The notice while the approval is awaited: progress, or trouble the user can act on.
  virtual void showNotice(const QString& text, bool isTrouble) = 0;
  // A request of the attempt failed with `failure` and is tried again after
  // a wait; `retrying` says so unless the failure has words of its own.
  virtual void showRetry(const std::exception_ptr& failure, const QString& retrying) = 0;
};

}  // namespace sendora
