// The user's defaults file, through the reader of the sharing settings: the
// file, NUL, queue names one a line.
#include <QJsonArray>
#include <algorithm>

#include "FuzzInput.h"
#include "settings/SharingSettings.h"
#include "settings/UserDefaults.h"

namespace {

using namespace sendora;

constexpr auto kFile = "defaults.json";

// Whether the unshared list can be read: a list of at most the longest
// list's length, of texts only. Absent, it holds nothing back.
bool isReadableUnsharedList(const QJsonValue& unshared) {
  if (unshared.isUndefined()) return true;
  if (!unshared.isArray() || unshared.toArray().size() > SharingSettings::kLongestList) return false;
  const QJsonArray list = unshared.toArray();
  return std::all_of(list.begin(), list.end(), [](const QJsonValue& pattern) { return pattern.isString(); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QList<QByteArray> parts = fuzz::pieces(fuzz::bytes(data, size), 2);
  const UserDefaults::Content content = UserDefaults::decode(parts[0]);
  // What a write puts in the file reads back as the same values.
  fuzz::require(content.fault || UserDefaults::decode(UserDefaults::encode(content.values)).values == content.values,
                "written defaults read back the same");

  const SharingSettings::Reading reading = SharingSettings::read(content.values, content.fault, kFile);
  const QJsonValue unshared = content.values.value(SharingSettings::kUnsharedPrintersKey);
  // Each unshared text is also tried as a queue name: most name themselves.
  QStringList queues = QString::fromUtf8(parts[1]).split(u'\n');
  QStringList unsharedTexts;
  for (const QJsonValue& pattern : unshared.toArray()) {
    if (pattern.isString()) unsharedTexts << pattern.toString();
  }
  queues += unsharedTexts;
  for (const QString& queue : queues) {
    if (!reading.sharing.isShared(queue)) continue;
    fuzz::require(!content.fault, "a file that cannot be read shares nothing");
    fuzz::require(isReadableUnsharedList(unshared), "an unshared list that cannot be read shares nothing");
    for (const QString& text : unsharedTexts) {
      fuzz::require(PrinterSharing{{"*"}, {text}, {}}.isShared(queue), "no queue an unshared pattern names is shared");
    }
  }
  fuzz::require(!content.fault || reading.notice, "a file that cannot be read has its notice");
  return 0;
}
