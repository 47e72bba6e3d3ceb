#include "settings/SharingSettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "settings/NotificationSetting.h"
#include "settings/OpenAtLoginKeys.h"
#include "support/Text.h"

namespace sendora {
namespace {

constexpr auto kUnknownKey = "sendora-agent: ignoring the unknown setting \"%1\" in %2";
constexpr auto kWrongValue = "sendora-agent: ignoring the setting \"%1\" in %2: it must be %3";
constexpr auto kLeftOut = "sendora-agent: ignoring the printer pattern %1 in \"%2\" of %3: %4";
constexpr auto kStillUnshared =
    "sendora-agent: the printer pattern %1 in \"%2\" of %3 still keeps what it matches unshared: %4";
constexpr auto kNotAText = "it is not a text.";
constexpr auto kWarning = "sendora-agent: %1";
constexpr auto kUnreadableList = "The setting \"%1\" in %2 is not a list of at most %3 printer patterns%4.";
constexpr auto kOfTexts = " given as texts";
constexpr auto kNothingShared =
    "No printer is shared, and no change of printers is saved, until the file is mended or moved away.";
constexpr auto kListFull =
    "A list of printers to share or not to share holds at most %1 patterns; nothing was changed.";
constexpr auto kHoldsUntilTheEnd = "%1; the change holds until the agent ends.";
constexpr auto kText = "a text";
constexpr auto kTrueOrFalse = "true or false";

// The settings beside the sharing lists, with what their value must be.
struct Setting {
  const char* key;
  const char* expected;
  bool (QJsonValue::*accepts)() const;
};

constexpr Setting kOtherSettings[] = {
    {SharingSettings::kDisplayNamePrefixKey, kText, &QJsonValue::isString},
    {openatlogin::kOpenAtLoginKey, kTrueOrFalse, &QJsonValue::isBool},
    {openatlogin::kRegistrationAttemptedKey, kTrueOrFalse, &QJsonValue::isBool},
    {NotificationSetting::kNotificationsKey, kTrueOrFalse, &QJsonValue::isBool},
};

// A key or pattern written by hand may hold anything: it reaches the
// terminal harmless, and no longer than any other shortened text.
QString shown(const QString& text) { return text::withControlsReplaced(text::contractString(text)); }

// An element of a list as the file spells it.
QString spelled(const QJsonValue& element) {
  const QByteArray array = QJsonDocument(QJsonArray{element}).toJson(QJsonDocument::Compact);
  return shown(QString::fromUtf8(array.mid(1, array.size() - 2)));
}

// Why `element` cannot be a pattern; none when it can.
std::optional<QString> problemOf(const QJsonValue& element) {
  if (!element.isString()) return QString(kNotAText);
  return PrinterSharing::patternProblem(element.toString());
}

// Reads both pattern lists into `reading`; the notice when one cannot be read.
class ListReader {
 public:
  ListReader(SharingSettings::Reading& reading, const QString& file) : reading_(reading), file_(file) {}

  // The shared list: a bad pattern is left out, which can only share less.
  std::optional<QStringList> shared(const QJsonValue& value) {
    if (!isList(value, false)) return unreadable(SharingSettings::kSharedPrintersKey, false);
    QStringList patterns;
    for (const QJsonValue& element : value.toArray()) {
      if (const std::optional<QString> problem = problemOf(element)) {
        warn(kLeftOut, SharingSettings::kSharedPrintersKey, element, *problem);
      } else {
        patterns << element.toString();
      }
    }
    return patterns;
  }

  // The unshared list: every text in it holds back what it matches, a bad
  // pattern too, so that a slip in it never shares more.
  std::optional<QStringList> unshared(const QJsonValue& value) {
    if (!isList(value, true)) return unreadable(SharingSettings::kUnsharedPrintersKey, true);
    QStringList patterns;
    for (const QJsonValue& element : value.toArray()) {
      if (const std::optional<QString> problem = problemOf(element)) {
        warn(kStillUnshared, SharingSettings::kUnsharedPrintersKey, element, *problem);
      }
      patterns << element.toString();
    }
    return patterns;
  }

 private:
  static bool isList(const QJsonValue& value, bool ofTexts) {
    if (!value.isArray() || value.toArray().size() > SharingSettings::kLongestList) return false;
    const QJsonArray array = value.toArray();
    return !ofTexts || std::all_of(array.begin(), array.end(), [](const QJsonValue& e) { return e.isString(); });
  }

  std::nullopt_t unreadable(const char* key, bool ofTexts) {
    if (!reading_.notice) {
      reading_.notice =
          QString(kUnreadableList).arg(key, file_).arg(SharingSettings::kLongestList).arg(ofTexts ? kOfTexts : "") +
          " " + kNothingShared;
    }
    return std::nullopt;
  }

  void warn(const char* format, const char* key, const QJsonValue& element, const QString& problem) {
    reading_.warnings << QString(format).arg(spelled(element), key, file_, problem);
  }

  SharingSettings::Reading& reading_;
  const QString& file_;
};

bool isKnown(const QString& key) {
  return key == QLatin1String(SharingSettings::kSharedPrintersKey) ||
         key == QLatin1String(SharingSettings::kUnsharedPrintersKey) ||
         std::any_of(std::begin(kOtherSettings), std::end(kOtherSettings),
                     [&](const Setting& setting) { return key == QLatin1String(setting.key); });
}

QStringList otherWarnings(const QJsonObject& values, const QString& file) {
  QStringList warnings;
  for (const QString& key : values.keys()) {
    if (!isKnown(key)) warnings << QString(kUnknownKey).arg(shown(key), file);
  }
  for (const Setting& setting : kOtherSettings) {
    const QJsonValue value = values.value(setting.key);
    if (!value.isUndefined() && !(value.*setting.accepts)()) {
      warnings << QString(kWrongValue).arg(setting.key, file, setting.expected);
    }
  }
  return warnings;
}

}  // namespace

SharingSettings::Reading SharingSettings::read(const QJsonObject& values, const std::optional<QString>& fault,
                                               const QString& file) {
  Reading reading;
  if (fault) {
    reading.notice = *fault + " " + kNothingShared;
  } else {
    ListReader lists(reading, file);
    const QJsonValue shared = values.value(kSharedPrintersKey);
    const QJsonValue unshared = values.value(kUnsharedPrintersKey);
    const std::optional<QStringList> sharedPatterns =
        shared.isUndefined() ? std::optional(reading.sharing.sharedPrinters) : lists.shared(shared);
    const std::optional<QStringList> unsharedPatterns =
        unshared.isUndefined() ? std::optional(QStringList()) : lists.unshared(unshared);
    reading.sharing.sharedPrinters = sharedPatterns.value_or(QStringList());
    reading.sharing.unsharedPrinters = unsharedPatterns.value_or(QStringList());
    reading.sharing.displayNamePrefix = values.value(kDisplayNamePrefixKey).toString();
    reading.warnings += otherWarnings(values, file);
  }
  // Nothing shared at all until it is mended: what the unreadable setting
  // meant to hold back is unknown.
  if (reading.notice) {
    reading.sharing.sharedPrinters.clear();
    reading.warnings << QString(kWarning).arg(*reading.notice);
  }
  return reading;
}

SharingSettings::SharingSettings(std::shared_ptr<UserDefaults> defaults, QObject* parent)
    : QObject(parent),
      defaults_(std::move(defaults)),
      reading_(read(defaults_->values(), defaults_->fault(), defaults_->file())) {}

SharingSettings::~SharingSettings() {
  for (const TaskHandle& choice : choices_) choice.cancel();
}

QCoro::Task<UserDefaults::Update> SharingSettings::share(QStringList patterns, std::stop_token token) {
  return change([patterns](PrinterSharing& sharing) { sharing.share(patterns); }, token);
}

QCoro::Task<UserDefaults::Update> SharingSettings::unshare(QStringList patterns, std::stop_token token) {
  return change([patterns](PrinterSharing& sharing) { sharing.unshare(patterns); }, token);
}

void SharingSettings::choose(const QString& queue, bool shared) {
  std::erase_if(choices_, [](const TaskHandle& choice) { return choice.isFinished(); });
  const QStringList pattern{PrinterSharing::patternFor(queue)};
  choices_.push_back(TaskHandle::spawn([this, pattern, shared](std::stop_token token) -> QCoro::Task<void> {
    // Named, not a conditional in the co_await: this compiler destroys its
    // temporaries twice.
    QCoro::Task<UserDefaults::Update> chosen = shared ? share(pattern, token) : unshare(pattern, token);
    co_await chosen;
  }));
}

// Decided on the file as it is when the change is written, so that what
// another process wrote meanwhile stays. Both lists go together, so that no
// reader finds a pattern in both or in neither.
QCoro::Task<UserDefaults::Update> SharingSettings::change(std::function<void(PrinterSharing&)> edit,
                                                          std::stop_token token) {
  const QString settingsFile = file();
  // Named rather than a temporary of the co_await: this compiler destroys
  // such a temporary twice.
  const UserDefaults::Change decide = [edit,
                                       settingsFile](const QJsonObject& current) -> std::variant<QJsonObject, QString> {
    const Reading now = read(current, std::nullopt, settingsFile);
    if (now.notice) return *now.notice;
    PrinterSharing sharing = now.sharing;
    edit(sharing);
    if (sharing.sharedPrinters.size() > kLongestList || sharing.unsharedPrinters.size() > kLongestList) {
      return QString(kListFull).arg(kLongestList);
    }
    return QJsonObject{{kSharedPrintersKey, QJsonArray::fromStringList(sharing.sharedPrinters)},
                       {kUnsharedPrintersKey, QJsonArray::fromStringList(sharing.unsharedPrinters)}};
  };
  const UserDefaults::Update update = co_await defaults_->update(decide, token);
  reading_ = read(defaults_->values(), defaults_->fault(), file());
  switch (update.outcome) {
    case UserDefaults::Outcome::written:
      message_ = std::nullopt;
      break;
    case UserDefaults::Outcome::refused:
      // A file or a setting that cannot be read is told by the notice.
      message_ = update.reason == defaults_->fault() || update.reason == reading_.notice ? std::nullopt
                                                                                         : std::optional(update.reason);
      break;
    case UserDefaults::Outcome::notWritten:
      message_ = QString(kHoldsUntilTheEnd).arg(update.reason);
      break;
  }
  emit changed();
  co_return update;
}

}  // namespace sendora
