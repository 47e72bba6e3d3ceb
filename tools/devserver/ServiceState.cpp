/*
 * Keeps links, devices and jobs in three maps under one mutex and moves each through its life. A
 * link starts pending, is approved or denied, and on the next poll after approval turns into a
 * device with its own token. That token then resolves to a device id, under which jobs are
 * fetched, read and reported on. Methods whose names end in Locked expect the caller to hold the
 * mutex, which is not recursive, so they must not call the public ones. Map entries are never
 * erased: revoking, expiring and delivering only change fields. One condition variable serves held
 * job requests, pauses and shutdown.
 */
#include "devserver/ServiceState.h"

#include <QJsonValue>
#include <algorithm>

#include "devserver/RequestError.h"

namespace devserver {
namespace {

constexpr std::size_t kIdBytes = 16;
constexpr std::size_t kSecretBytes = 32;

// One text covers both an unknown id and a wrong token, so a poller cannot tell which of the two
// it hit.
constexpr auto kUnknownLink = "no such link, or the poll token does not match";
constexpr auto kUnknownLinkPage = "no such link";
constexpr auto kLinkNotPending = "the link is no longer pending";
constexpr auto kUnauthorized = "a current device token is required";
constexpr auto kUnknownDevice = "no such device";
constexpr auto kNoDevice = "no device is linked";
constexpr auto kDeviceNeeded = "several devices are linked: name one";
constexpr auto kUnknownJob = "no such job";

QString timeText(const QDateTime& time) { return time.toString(Qt::ISODateWithMs); }

// A missing time becomes JSON null, so the key stays present in the snapshot.
QJsonValue optionalTimeText(const std::optional<QDateTime>& time) {
  return time ? QJsonValue(timeText(*time)) : QJsonValue();
}

}  // namespace

ServiceState::ServiceState(Limits limits, std::optional<std::string> jobIdFile)
    : limits_(limits), jobIds_(std::move(jobIdFile)) {}

ServiceState::NewLink ServiceState::startLink(const QString& deviceName) {
  // The plain poll token leaves only in this answer; the map keeps its digest. The cast to seconds
  // drops fractions, so a lifetime of 90500 ms is announced as 90, while the link itself lasts the
  // full 90500 ms.
  NewLink answer{SecretToken::randomHex(kIdBytes), SecretToken::randomHex(kSecretBytes),
                 std::chrono::duration_cast<std::chrono::seconds>(limits_.linkLifetime).count()};
  const std::scoped_lock lock(mutex_);
  // Expiry uses the steady clock, so setting the system clock neither extends nor cuts a link's
  // life; the UTC time is just for display.
  links_[answer.linkId] = Link{deviceName,
                               SecretToken::digest(answer.pollToken),
                               LinkPhase::pending,
                               SteadyClock::now() + limits_.linkLifetime,
                               QDateTime::currentDateTimeUtc(),
                               std::nullopt};
  return answer;
}

ServiceState::PollAnswer ServiceState::pollLink(const std::string& linkId, const std::string& pollToken) {
  const std::scoped_lock lock(mutex_);
  const auto found = links_.find(linkId);
  // The digest is compared even for an unknown id, so that the answer time
  // tells nothing about which ids exist.
  const SecretToken::Digest given = SecretToken::digest(pollToken);
  const bool matches = found != links_.end() && SecretToken::sameDigest(found->second.pollDigest, given);
  if (!matches) throw RequestError(403, kUnknownLink);
  Link& link = found->second;
  // The phase must be read through phaseLocked, because an approved link may have run out since
  // the last call and must then yield no device.
  const LinkPhase phase = phaseLocked(link);
  if (phase != LinkPhase::approved) return PollAnswer{phaseText(phase), std::nullopt, std::nullopt};

  const std::string deviceId = SecretToken::randomHex(kIdBytes);
  const std::string deviceToken = SecretToken::randomHex(kSecretBytes);
  // The initialiser is positional and follows the field order in Device; requestsWithToken is left
  // to its default of 0.
  devices_[deviceId] = Device{link.deviceName, SecretToken::digest(deviceToken),
                              false,           QDateTime::currentDateTimeUtc(),
                              std::nullopt,    std::nullopt,
                              QJsonArray()};
  // Consuming the link under the same lock as the device's creation makes the credentials a
  // one-time answer. This poll still says approved; a later one says consumed and carries no id or
  // token.
  link.phase = LinkPhase::consumed;
  link.deviceId = deviceId;
  return PollAnswer{phaseText(LinkPhase::approved), deviceId, deviceToken};
}

void ServiceState::decideLink(const std::string& linkId, bool approve) {
  const std::scoped_lock lock(mutex_);
  Link& link = linkLocked(linkId);
  // A link is decided once: a second decision, or one made after expiry, gets 409 and leaves the
  // phase as it was.
  if (phaseLocked(link) != LinkPhase::pending) throw RequestError(409, kLinkNotPending);
  link.phase = approve ? LinkPhase::approved : LinkPhase::denied;
}

std::vector<std::string> ServiceState::pendingLinkIds() {
  const std::scoped_lock lock(mutex_);
  std::vector<std::string> ids;
  for (auto& [id, link] : links_) {
    if (phaseLocked(link) == LinkPhase::pending) ids.push_back(id);
  }
  return ids;
}

std::pair<QString, QString> ServiceState::linkNameAndState(const std::string& linkId) {
  const std::scoped_lock lock(mutex_);
  Link& link = linkLocked(linkId);
  return {link.deviceName, phaseText(phaseLocked(link))};
}

std::string ServiceState::deviceForToken(const std::string& token) {
  // Hashing touches no shared state, so it is done before the lock is taken.
  const SecretToken::Digest given = SecretToken::digest(token);
  const std::scoped_lock lock(mutex_);
  // Devices are keyed by id, not by digest, so finding a token's owner takes a scan. A revoked
  // owner is counted and then falls through to the 401.
  for (auto& [id, device] : devices_) {
    if (!SecretToken::sameDigest(device.tokenDigest, given)) continue;
    ++device.requestsWithToken;
    if (!device.revoked) return id;
  }
  throw RequestError(401, kUnauthorized);
}

void ServiceState::storePrinters(const std::string& deviceId, const QJsonArray& printers) {
  const std::scoped_lock lock(mutex_);
  Device& device = activeDeviceLocked(deviceId);
  device.printers = printers;
  device.printersAt = QDateTime::currentDateTimeUtc();
}

void ServiceState::recordHeartbeat(const std::string& deviceId) {
  const std::scoped_lock lock(mutex_);
  activeDeviceLocked(deviceId).lastHeartbeat = QDateTime::currentDateTimeUtc();
}

void ServiceState::revokeDevice(const std::string& deviceId) {
  {
    const std::scoped_lock lock(mutex_);
    const auto found = devices_.find(deviceId);
    // Revoking twice answers 404, the same as an unknown id.
    if (found == devices_.end() || found->second.revoked) throw RequestError(404, kUnknownDevice);
    found->second.revoked = true;
  }
  // A held next-job request of this device must learn of it now.
  jobsChanged_.notify_all();
}

qint64 ServiceState::enqueueJob(NewJob job) {
  qint64 jobId = 0;
  {
    const std::scoped_lock lock(mutex_);
    // The device is resolved before an id is drawn, so a refused job uses up no id.
    const std::string deviceId = resolveDeviceLocked(job.deviceId);
    jobId = jobIds_.next();
    jobs_[jobId] = Job{deviceId,
                       std::move(job.printerName),
                       std::move(job.title),
                       job.copies,
                       std::make_shared<const std::string>(std::move(job.document)),
                       QDateTime::currentDateTimeUtc(),
                       false,
                       {}};
  }
  // Waiters for different devices share this condition variable. Waking just one could pick a
  // request of another device, which would go back to sleep while the right one missed the job.
  jobsChanged_.notify_all();
  return jobId;
}

std::optional<ServiceState::DeliveredJob> ServiceState::takeNextJob(const std::string& deviceId,
                                                                    std::chrono::milliseconds hold) {
  // The caller's hold is capped: asking for 60 s with a maxHold of 25 s waits at most 25 s. Time
  // spent getting the lock counts towards it.
  const auto deadline = SteadyClock::now() + std::min(hold, limits_.maxHold);
  std::unique_lock lock(mutex_);
  activeDeviceLocked(deviceId);
  // A job that is ready goes out before the limit on held requests is looked at, so a full server
  // still delivers.
  if (auto job = deliverLocked(deviceId)) return job;
  if (heldPolls_ >= limits_.maxHeldPolls) return std::nullopt;

  ++heldPolls_;
  std::optional<DeliveredJob> job;
  // The predicate runs with the lock held, before the first sleep, after each wake and once more
  // at the deadline. It both finds the job and marks it delivered, so two requests of one device
  // cannot get the same job. Stop and revocation come first, so neither case takes a job that
  // would then be lost.
  jobsChanged_.wait_until(lock, deadline, [&] {
    if (stopping_ || devices_.at(deviceId).revoked) return true;
    job = deliverLocked(deviceId);
    return job.has_value();
  });
  // The slot is given back before the next check, which throws 401 if the device was revoked
  // during the wait.
  --heldPolls_;
  activeDeviceLocked(deviceId);
  return job;
}

void ServiceState::redeliverJob(qint64 jobId) {
  {
    const std::scoped_lock lock(mutex_);
    const auto found = jobs_.find(jobId);
    if (found == jobs_.end()) throw RequestError(404, kUnknownJob);
    // The job keeps its id and its earlier statuses, so it goes out ahead of waiting jobs with
    // higher ids.
    found->second.delivered = false;
  }
  jobsChanged_.notify_all();
}

std::shared_ptr<const std::string> ServiceState::document(qint64 jobId, const std::string& deviceId) {
  const std::scoped_lock lock(mutex_);
  return deviceJobLocked(jobId, deviceId).document;
}

void ServiceState::recordStatus(qint64 jobId, const std::string& deviceId, ReportedState state,
                                const std::optional<QString>& message) {
  const std::scoped_lock lock(mutex_);
  deviceJobLocked(jobId, deviceId).statuses.push_back(StatusReport{state, message, QDateTime::currentDateTimeUtc()});
}

// One lock spans all three lists, so they show the same moment. Reading a link's phase may mark it
// expired, so this is not a const method.
QJsonObject ServiceState::snapshot() {
  const std::scoped_lock lock(mutex_);
  QJsonArray links;
  for (auto& [id, link] : links_) {
    links.append(
        QJsonObject{{"linkId", QString::fromStdString(id)},
                    {"deviceName", link.deviceName},
                    {"state", phaseText(phaseLocked(link))},
                    {"createdAt", timeText(link.createdAt)},
                    {"deviceId", link.deviceId ? QJsonValue(QString::fromStdString(*link.deviceId)) : QJsonValue()}});
  }
  QJsonArray devices;
  for (const auto& [id, device] : devices_) {
    devices.append(QJsonObject{{"deviceId", QString::fromStdString(id)},
                               {"deviceName", device.name},
                               {"revoked", device.revoked},
                               {"linkedAt", timeText(device.linkedAt)},
                               {"lastHeartbeat", optionalTimeText(device.lastHeartbeat)},
                               {"printersUploadedAt", optionalTimeText(device.printersAt)},
                               {"requestsWithToken", device.requestsWithToken},
                               {"printers", device.printers}});
  }
  QJsonArray jobs;
  for (const auto& [id, job] : jobs_) {
    QJsonArray statuses;
    for (const StatusReport& report : job.statuses) {
      QJsonObject entry{{"state", textOf(report.state)}, {"at", timeText(report.at)}};
      // A report without a message has no message key at all, unlike the optional times, which
      // appear as null.
      if (report.message) entry.insert("message", *report.message);
      statuses.append(entry);
    }
    jobs.append(QJsonObject{{"jobId", id},
                            {"deviceId", QString::fromStdString(job.deviceId)},
                            {"printerName", job.printerName},
                            {"title", job.title},
                            {"copies", job.copies},
                            {"documentBytes", static_cast<qint64>(job.document->size())},
                            {"enqueuedAt", timeText(job.enqueuedAt)},
                            {"delivered", job.delivered},
                            {"statuses", statuses}});
  }
  return QJsonObject{{"links", links}, {"devices", devices}, {"jobs", jobs}};
}

void ServiceState::pause(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  // New jobs notify this condition variable too; the predicate sends such wakes back to sleep, so
  // only the delay or a shutdown ends the pause.
  jobsChanged_.wait_for(lock, delay, [&] { return stopping_; });
}

void ServiceState::shutdown() {
  {
    const std::scoped_lock lock(mutex_);
    // Setting the flag under the lock keeps a waiter from missing it between testing its predicate
    // and falling asleep. It is never cleared, so later waits return at once.
    stopping_ = true;
  }
  jobsChanged_.notify_all();
}

ServiceState::Link& ServiceState::linkLocked(const std::string& linkId) {
  const auto found = links_.find(linkId);
  if (found == links_.end()) throw RequestError(404, kUnknownLinkPage);
  return found->second;
}

// Expiry is applied when a link is looked at, not by a timer, so read the phase through here
// rather than from the field. With a lifetime of 1000 ms, a link is still open at 999 ms and
// expired at 1000. Denied and consumed links keep their phase.
ServiceState::LinkPhase ServiceState::phaseLocked(Link& link) const {
  // An approval that nobody collected in time expires like a pending link:
  // the agent has stopped polling by then.
  const bool open = link.phase == LinkPhase::pending || link.phase == LinkPhase::approved;
  if (open && SteadyClock::now() >= link.expiresAt) link.phase = LinkPhase::expired;
  return link.phase;
}

ServiceState::Device& ServiceState::activeDeviceLocked(const std::string& deviceId) {
  const auto found = devices_.find(deviceId);
  if (found == devices_.end() || found->second.revoked) throw RequestError(401, kUnauthorized);
  return found->second;
}

ServiceState::Job& ServiceState::deviceJobLocked(qint64 jobId, const std::string& deviceId) {
  const auto found = jobs_.find(jobId);
  // Another device's job is answered like a missing one.
  if (found == jobs_.end() || found->second.deviceId != deviceId) throw RequestError(404, kUnknownJob);
  return found->second;
}

std::optional<ServiceState::DeliveredJob> ServiceState::deliverLocked(const std::string& deviceId) {
  // The map is ordered by job id, so the lowest undelivered id of this device wins: with 3
  // delivered and 5 and 8 waiting, 5 goes out.
  for (auto& [id, job] : jobs_) {
    if (job.delivered || job.deviceId != deviceId) continue;
    job.delivered = true;
    return DeliveredJob{id, job.printerName, job.title, job.copies};
  }
  return std::nullopt;
}

std::string ServiceState::resolveDeviceLocked(const std::optional<std::string>& deviceId) {
  if (deviceId) {
    const auto found = devices_.find(*deviceId);
    if (found == devices_.end() || found->second.revoked) throw RequestError(404, kUnknownDevice);
    return *deviceId;
  }
  // Without a name, the job goes to the sole device that is not revoked. One revoked and one
  // active device resolve to the active one; two active ones give 409, as do none.
  std::optional<std::string> only;
  for (const auto& [id, device] : devices_) {
    if (device.revoked) continue;
    if (only) throw RequestError(409, kDeviceNeeded);
    only = id;
  }
  if (!only) throw RequestError(409, kNoDevice);
  return *only;
}

QString ServiceState::phaseText(LinkPhase phase) {
  // There is no default case, so a compiler that checks enum switches can point out a phase added
  // without a text.
  switch (phase) {
    case LinkPhase::pending:
      return QStringLiteral("pending");
    case LinkPhase::approved:
      return QStringLiteral("approved");
    case LinkPhase::denied:
      return QStringLiteral("denied");
    case LinkPhase::expired:
      return QStringLiteral("expired");
    case LinkPhase::consumed:
      return QStringLiteral("consumed");
  }
  return {};
}

}  // namespace devserver
