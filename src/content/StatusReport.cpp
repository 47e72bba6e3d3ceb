#include "content/StatusReport.h"

#include <QJsonArray>

#include "support/JsonReader.h"

namespace sendora::statusreport {
namespace {

constexpr auto kStatusKey = "status";
constexpr auto kNoticeKey = "notice";
constexpr auto kDeviceNameKey = "deviceName";
constexpr auto kLinkingKey = "isLinking";
constexpr auto kPrintersKey = "printers";
constexpr auto kRecentJobsKey = "recentJobs";
constexpr auto kIdKey = "id";
constexpr auto kTitleKey = "title";
constexpr auto kStateKey = "state";
constexpr auto kIndent = "  ";
constexpr auto kSharedKey = "shared";

QJsonArray printersJson(const QList<LocalPrinter>& printers, const PrinterSharing& sharing) {
  QJsonArray array;
  for (const LocalPrinter& printer : printers) {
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
    if (!printer.optionalBoolean(kSharedKey).value_or(true)) {
      sharing.unsharedPrinters << PrinterSharing::patternFor(LocalPrinter::fromJson(printer).name);
    }
  }
  return sharing;
}

QJsonArray jobsJson(const QList<RecentJob>& jobs) {
  QJsonArray array;
  for (const RecentJob& job : jobs)
    array.append(QJsonObject{{kIdKey, job.id}, {kTitleKey, job.title}, {kStateKey, job.state}});
  return array;
}

template <typename T, typename Read>
QList<T> listOf(const QJsonValue& value, Read read) {
  QList<T> list;
  for (const QJsonValue& element : value.toArray()) list.append(read(JsonReader::element(element)));
  return list;
}

RecentJob jobFromJson(const JsonReader& json) {
  return RecentJob{json.integer(kIdKey), json.string(kTitleKey), json.string(kStateKey)};
}

void addOptional(QJsonObject& object, const char* key, const std::optional<QString>& value) {
  if (value) object.insert(key, *value);
}

// Headings stand alone; their entries are indented beneath them.
QStringList sectionLines(const Rows& rows) {
  QStringList lines;
  for (const Row& row : rows) lines << (row.kind == Row::Kind::heading ? row.text : kIndent + row.text);
  return lines;
}

}  // namespace

QJsonObject toJson(const ContentState& state) {
  QJsonObject object{{kStatusKey, state.status},
                     {kLinkingKey, state.isLinking},
                     {kPrintersKey, printersJson(state.printers, state.sharing)},
                     {kRecentJobsKey, jobsJson(state.recentJobs)}};
  addOptional(object, kNoticeKey, state.notice);
  addOptional(object, kDeviceNameKey, state.deviceName);
  return object;
}

ContentState fromJson(const QJsonObject& object) {
  const JsonReader json(object);
  ContentState state;
  state.status = json.string(kStatusKey);
  state.notice = json.optionalString(kNoticeKey);
  state.deviceName = json.optionalString(kDeviceNameKey);
  state.isLinking = json.boolean(kLinkingKey);
  state.printers = listOf<LocalPrinter>(object.value(kPrintersKey), &LocalPrinter::fromJson);
  state.sharing = sharingOf(object.value(kPrintersKey));
  state.recentJobs = listOf<RecentJob>(object.value(kRecentJobsKey), &jobFromJson);
  return state;
}

QStringList lines(const ContentState& state) {
  QStringList lines{state.status};
  if (state.notice) lines << *state.notice;
  if (state.deviceName) lines << *state.deviceName;
  return lines + sectionLines(printerSection(state.printers, state.sharing)) +
         sectionLines(recentJobSection(state.recentJobs));
}

}  // namespace sendora::statusreport
