#pragma once

#include <QStringList>
#include <memory>

#include "client/HttpSession.h"

namespace sendora::harness {

// A session that notes the path of each request in `events`, a log the
// test shares with other parts of its world (a runner's commands, say),
// before the real session sends it: the order of what the agent began shows.
class RecordingSession : public HttpSession {
 public:
  RecordingSession(std::shared_ptr<HttpSession> session, std::shared_ptr<QStringList> events)
      : session_(std::move(session)), events_(std::move(events)) {}

  QCoro::Task<HttpResponse> perform(HttpRequest request, std::stop_token token) override {
    events_->append(request.url.path());
    return session_->perform(std::move(request), token);
  }
  QString proxyFor(const QUrl& url) const override { return session_->proxyFor(url); }

 private:
  std::shared_ptr<HttpSession> session_;
  std::shared_ptr<QStringList> events_;
};

}  // namespace sendora::harness
