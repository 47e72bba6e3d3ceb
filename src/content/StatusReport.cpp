/*
 * Turns a ContentState into one JSON object and back, and into plain lines for a person. toJson
 * and fromJson mirror each other through the same key constants, so a member added to one needs
 * its counterpart in the other. The printer sharing has no key of its own: each printer object
 * carries a flag, and reading rebuilds the sharing from those flags. lines takes a ContentState,
 * wherever it came from, and lays out the rows that printerSection and recentJobSection make.
 */
#include "content/StatusReport.h"

#include <QJsonArray>

#include "agent/AgentLoop.h"
#include "support/JsonReader.h"

namespace sendora::statusreport {
namespace {

// The keys are the format shared by the writing and the reading side, which may be different
// versions of the agent: a renamed key is no longer found by the other one.
constexpr auto kStatusKey = "status";
constexpr auto kNoticeKey = "notice";
constexpr auto kSharingMessageKey = "sharingMessage";
constexpr auto kDeviceNameKey = "deviceName";
constexpr auto kLinkingKey = "isLinking";
constexpr auto kApprovalPageKey = "approvalPage";
constexpr auto kApprovalPageLine = "Approval page: %1";
constexpr auto kPrintersKey = "printers";
constexpr auto kRecentJobsKey = "recentJobs";
constexpr auto kIdKey = "id";
constexpr auto kTitleKey = "title";
constexpr auto kStateKey = "state";
constexpr auto kPrinterKey = "printer";
constexpr auto kReasonKey = "reason";
constexpr auto kOriginKey = "origin";
constexpr auto kCredentialStoreKey = "credentialStore";
constexpr auto kProxyKey = "proxy";
constexpr auto kLoopsKey = "loops";
constexpr auto kLoopKey = "loop";
constexpr auto kLastAnswerKey = "lastAnswer";
constexpr auto kLastErrorKey = "lastError";
constexpr auto kIndent = "  ";
constexpr auto kOriginLine = "Service: %1";
constexpr auto kCredentialStoreLine = "Credentials: %1";
constexpr auto kProxyLine = "Proxy: %1";
constexpr auto kLoopLine = "%1: last answer %2";
constexpr auto kFailingLine = "%1 — failing: %2";
constexpr auto kNoAnswerYet = "none yet";
// Local time for a person, with its zone so that it cannot be misread.
constexpr auto kAnswerTimeFormat = "yyyy-MM-dd HH:mm:ss t";
// Only the text for a person uses these titles. The JSON carries the loop names on the left as
// they are.
constexpr std::pair<const char*, const char*> kLoopTitles[] = {{AgentLoop::kPrintersSource, "Printers upload"},
                                                               {AgentLoop::kHeartbeatSource, "Heartbeat"},
                                                               {AgentLoop::kJobsSource, "Job poll"}};
constexpr auto kSharedKey = "shared";

QJsonArray printersJson(const QList<LocalPrinter>& printers, const PrinterSharing& sharing) {
  QJsonArray array;
  for (const LocalPrinter& printer : printers) {
    // The flag is added to the printer's own object, so it would replace a member of the same name
    // that LocalPrinter::toJson wrote.
    QJsonObject object = printer.toJson();
    object.insert(kSharedKey, sharing.isShared(printer.name));
    array.append(object);
  }
  return array;
}

// The sharing as far as the answer tells it: which of its printers are not shared.
PrinterSharing sharingOf(const QJsonValue& printers) {
  PrinterSharing sharing;
  for (const QJsonValue& element : printers.toArray()) {
    const JsonReader printer = JsonReader::element(element);
    // A printer without the flag counts as shared, so an answer that tells nothing about sharing
    // yields no unshared printers.
    if (!printer.optionalBoolean(kSharedKey).value_or(true)) {
      // The patterns the agent holds do not travel. One pattern that keeps three listed printers
      // back returns as three patterns, one for each name, and a pattern that matches no listed
      // printer is lost.
      sharing.unsharedPrinters << PrinterSharing::patternFor(LocalPrinter::fromJson(printer).name);
    }
  }
  return sharing;
}

QJsonArray jobsJson(const QList<RecentJob>& jobs) {
  QJsonArray array;
  for (const RecentJob& job : jobs) {
    // All five keys are written even when a text is empty, unlike the optional members of the
    // state.
    array.append(QJsonObject{{kIdKey, job.id},
                             {kTitleKey, job.title},
                             {kStateKey, job.state},
                             {kPrinterKey, job.printerName},
                             {kReasonKey, job.reason}});
  }
  return array;
}

template <typename T, typename Read>
QList<T> listOf(const QJsonValue& value, Read read) {
  // A missing value or one that is not an array gives an empty list, because toArray() then
  // returns an empty array. An exception from `read` leaves the function, so one bad element means
  // no list at all.
  QList<T> list;
  for (const QJsonValue& element : value.toArray()) list.append(read(JsonReader::element(element)));
  return list;
}

RecentJob jobFromJson(const JsonReader& json) {
  // An agent of an earlier version tells neither the queue nor the reason.
  return RecentJob{json.integer(kIdKey), json.string(kTitleKey), json.string(kStateKey),
                   json.optionalString(kPrinterKey).value_or(QString()),
                   json.optionalString(kReasonKey).value_or(QString())};
}

void addOptional(QJsonObject& object, const char* key, const std::optional<QString>& value) {
  // Without a value there is no key, not a null. A present but empty text is still written, which
  // keeps the two cases apart in the JSON.
  if (value) object.insert(key, *value);
}

QJsonArray loopsJson(const QList<LoopHealth>& loops) {
  QJsonArray array;
  for (const LoopHealth& health : loops) {
    QJsonObject object{{kLoopKey, health.loop}};
    // ISODate keeps whole seconds, so the milliseconds do not survive the way through JSON.
    if (health.lastAnswer) object.insert(kLastAnswerKey, health.lastAnswer->toString(Qt::ISODate));
    addOptional(object, kLastErrorKey, health.lastError);
    array.append(object);
  }
  return array;
}

LoopHealth loopFromJson(const JsonReader& json) {
  // Only the name is read without a fallback: loopsJson leaves the time out for a loop not yet
  // answered, and the error out for one that has none.
  LoopHealth health{json.string(kLoopKey), std::nullopt, std::nullopt};
  if (const std::optional<QString> answer = json.optionalString(kLastAnswerKey)) {
    health.lastAnswer = QDateTime::fromString(*answer, Qt::ISODate);
  }
  health.lastError = json.optionalString(kLastErrorKey);
  return health;
}

QString loopTitle(const QString& loop) {
  for (const auto& [name, title] : kLoopTitles) {
    if (loop == name) return title;
  }
  // A loop that the table does not know is shown under its raw name instead of being dropped.
  return loop;
}

// When the service last answered each loop, and why it fails while it does.
QStringList loopLines(const QList<LoopHealth>& loops) {
  QStringList lines;
  for (const LoopHealth& health : loops) {
    const QString answered =
        health.lastAnswer ? health.lastAnswer->toLocalTime().toString(kAnswerTimeFormat) : kNoAnswerYet;
    // With no answer yet and the error "timeout", the heartbeat gives "Heartbeat: last answer none
    // yet — failing: timeout". Passing both texts to one arg() call fills the places in a single
    // pass, so a "%1" or "%2" inside a title or an error stays as it is.
    const QString line = QString(kLoopLine).arg(loopTitle(health.loop), answered);
    lines << (health.lastError ? QString(kFailingLine).arg(line, *health.lastError) : line);
  }
  return lines;
}

// Headings stand alone; their entries are indented beneath them, and what
// the window shows on hover (why a job failed) beneath the entry.
QStringList sectionLines(const Rows& rows) {
  QStringList lines;
  for (const Row& row : rows) {
    lines << (row.kind == Row::Kind::heading ? row.text : kIndent + row.text);
    // The parentheses are needed: kIndent is a plain character pointer, and two of those cannot be
    // added. The tool tip ends up four spaces in, its entry two.
    if (!row.toolTip.isEmpty()) lines << kIndent + (kIndent + row.toolTip);
  }
  return lines;
}

}  // namespace

QJsonObject toJson(const ContentState& state) {
  // These four members are in every answer, the lists even when empty. QJsonObject sorts its keys,
  // so the order of the inserts does not show in the output.
  QJsonObject object{{kStatusKey, state.status},
                     {kLinkingKey, state.isLinking},
                     {kPrintersKey, printersJson(state.printers, state.sharing)},
                     {kRecentJobsKey, jobsJson(state.recentJobs)}};
  addOptional(object, kNoticeKey, state.notice);
  addOptional(object, kApprovalPageKey, state.approvalPage);
  addOptional(object, kDeviceNameKey, state.deviceName);
  addOptional(object, kSharingMessageKey, state.sharingMessage);
  // Origin, credential store and proxy are written even when empty. It is lines() that leaves out
  // the empty ones.
  object.insert(kOriginKey, state.origin);
  object.insert(kCredentialStoreKey, state.credentialStore);
  object.insert(kProxyKey, state.proxy);
  object.insert(kLoopsKey, loopsJson(state.loops));
  return object;
}

ContentState fromJson(const QJsonObject& object) {
  const JsonReader json(object);
  ContentState state;
  // Status and the linking flag are the members read here without a fallback; the others may be
  // missing.
  state.status = json.string(kStatusKey);
  state.notice = json.optionalString(kNoticeKey);
  state.deviceName = json.optionalString(kDeviceNameKey);
  state.sharingMessage = json.optionalString(kSharingMessageKey);
  state.isLinking = json.boolean(kLinkingKey);
  state.approvalPage = json.optionalString(kApprovalPageKey);
  state.printers = listOf<LocalPrinter>(object.value(kPrintersKey), &LocalPrinter::fromJson);
  // The printers array is read a second time for its flags. Both passes take the name from
  // LocalPrinter::fromJson, so the patterns are made from the same names as the printers listed
  // above.
  state.sharing = sharingOf(object.value(kPrintersKey));
  state.recentJobs = listOf<RecentJob>(object.value(kRecentJobsKey), &jobFromJson);
  // An agent started before an upgrade may not tell these yet.
  state.origin = json.optionalString(kOriginKey).value_or(QString());
  state.credentialStore = json.optionalString(kCredentialStoreKey).value_or(QString());
  state.proxy = json.optionalString(kProxyKey).value_or(QString());
  state.loops = listOf<LoopHealth>(object.value(kLoopsKey), &loopFromJson);
  return state;
}

QStringList lines(const ContentState& state) {
  // The status line comes first and is printed even when empty; isLinking gets no line of its own.
  QStringList lines{state.status};
  if (state.notice) lines << *state.notice;
  if (state.approvalPage) lines << QString(kApprovalPageLine).arg(*state.approvalPage);
  if (state.deviceName) lines << *state.deviceName;
  if (!state.origin.isEmpty()) lines << QString(kOriginLine).arg(state.origin);
  if (!state.credentialStore.isEmpty()) lines << QString(kCredentialStoreLine).arg(state.credentialStore);
  if (!state.proxy.isEmpty()) lines << QString(kProxyLine).arg(state.proxy);
  // The loops talk to the service only while the computer is linked.
  if (state.deviceName) lines << loopLines(state.loops);
  lines << sectionLines(printerSection(state.printers, state.sharing));
  // Why the printers shared are not what the settings file says, as the
  // window tells it under its choice of printers.
  if (state.sharingMessage) lines << kIndent + *state.sharingMessage;
  return lines + sectionLines(recentJobSection(state.recentJobs));
}

}  // namespace sendora::statusreport
