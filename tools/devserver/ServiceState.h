#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devserver/JobIdSource.h"
#include "devserver/ReportedState.h"
#include "devserver/SecretToken.h"

namespace devserver {

// Everything the service knows, in memory, shared by all request threads
// behind one lock. Refusals are RequestError.
class ServiceState {
 public:
  using SteadyClock = std::chrono::steady_clock;

  struct Limits {
    std::chrono::milliseconds linkLifetime;
    std::chrono::milliseconds maxHold;
    // Held next-job requests each occupy a server thread; beyond this many
    // a request is answered at once so that other requests still find one.
    int maxHeldPolls;
  };

  struct NewLink {
    std::string linkId;
    std::string pollToken;
    qint64 expiresIn;
  };

  // A poll's answer: the state text, and once, the new device's credentials.
  struct PollAnswer {
    QString state;
    std::optional<std::string> deviceId;
    std::optional<std::string> deviceToken;
  };

  struct DeliveredJob {
    qint64 jobId;
    QString printerName;
    QString title;
    qint64 copies;
  };

  struct NewJob {
    std::optional<std::string> deviceId;
    QString printerName;
    QString title;
    qint64 copies;
    std::string document;
  };

  // `jobIdFile`: where job ids are counted across restarts; none counts from the clock.
  ServiceState(Limits limits, std::optional<std::string> jobIdFile);

  NewLink startLink(const QString& deviceName);
  PollAnswer pollLink(const std::string& linkId, const std::string& pollToken);
  void decideLink(const std::string& linkId, bool approve);
  std::vector<std::string> pendingLinkIds();
  // The device view of a link page; fails with 404 for an unknown link.
  std::pair<QString, QString> linkNameAndState(const std::string& linkId);

  // The device whose current token this is; 401 for any other. Counts the
  // request on the device whose token it is, revoked or not.
  std::string deviceForToken(const std::string& token);
  void storePrinters(const std::string& deviceId, const QJsonArray& printers);
  void recordHeartbeat(const std::string& deviceId);
  void revokeDevice(const std::string& deviceId);

  qint64 enqueueJob(NewJob job);
  // The device's oldest undelivered job, waiting up to the hold for one.
  std::optional<DeliveredJob> takeNextJob(const std::string& deviceId, std::chrono::milliseconds hold);
  // Hands a delivered job out again on its device's next request, the way a
  // service that lost the agent's answer would; 404 for an unknown job.
  void redeliverJob(qint64 jobId);
  std::shared_ptr<const std::string> document(qint64 jobId, const std::string& deviceId);
  void recordStatus(qint64 jobId, const std::string& deviceId, ReportedState state,
                    const std::optional<QString>& message);

  QJsonObject snapshot();
  // Waits `delay`, or less when the server stops meanwhile.
  void pause(std::chrono::milliseconds delay);
  // Wakes every held request so that the server can stop.
  void shutdown();

 private:
  enum class LinkPhase { pending, approved, denied, expired, consumed };

  struct Link {
    QString deviceName;
    SecretToken::Digest pollDigest;
    LinkPhase phase;
    SteadyClock::time_point expiresAt;
    QDateTime createdAt;
    std::optional<std::string> deviceId;
  };

  struct Device {
    QString name;
    SecretToken::Digest tokenDigest;
    bool revoked = false;
    QDateTime linkedAt;
    std::optional<QDateTime> lastHeartbeat;
    std::optional<QDateTime> printersAt;
    QJsonArray printers;
    // Requests that carried its token: a test sees whether the token went out.
    qint64 requestsWithToken = 0;
  };

  struct StatusReport {
    ReportedState state;
    std::optional<QString> message;
    QDateTime at;
  };

  struct Job {
    std::string deviceId;
    QString printerName;
    QString title;
    qint64 copies;
    std::shared_ptr<const std::string> document;
    QDateTime enqueuedAt;
    bool delivered = false;
    std::vector<StatusReport> statuses;
  };

  Link& linkLocked(const std::string& linkId);
  LinkPhase phaseLocked(Link& link) const;
  Device& activeDeviceLocked(const std::string& deviceId);
  Job& deviceJobLocked(qint64 jobId, const std::string& deviceId);
  std::optional<DeliveredJob> deliverLocked(const std::string& deviceId);
  std::string resolveDeviceLocked(const std::optional<std::string>& deviceId);
  static QString phaseText(LinkPhase phase);

  const Limits limits_;
  std::mutex mutex_;
  std::condition_variable jobsChanged_;
  bool stopping_ = false;
  int heldPolls_ = 0;
  JobIdSource jobIds_;
  std::map<std::string, Link> links_;
  std::map<std::string, Device> devices_;
  std::map<qint64, Job> jobs_;
};

}  // namespace devserver
