/*
 * Reads the printer-sharing settings out of the stored defaults, collects warnings about entries
 * it cannot use, and writes changed lists back. The constructor does the checking and the reading
 * once, from the same defaults object. Later changes edit a copy of the current sharing state and
 * pass it to store(), which keeps it in memory, writes it, sets or clears the failure message and
 * signals.
 */
#include "login/SharingSettings.h"

#include <QJsonArray>
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "login/LaunchAtLogin.h"
#include "support/Text.h"

namespace sendora {
namespace {

constexpr auto kUnknownKey = "sendora-agent: ignoring the unknown setting \"%1\" in %2";
constexpr auto kWrongValue = "sendora-agent: ignoring the setting \"%1\" in %2: it must be %3";
constexpr auto kPatternList =
    "a list of printer patterns without \"/\" or control characters, of at most %1 "
    "characters each";
constexpr auto kNotWritten = "The settings file %1 could not be written; the change holds until the agent ends.";
constexpr auto kText = "a text";
constexpr auto kTrueOrFalse = "true or false";

// Stricter than patternList(): one bad element fails the whole list here and causes the warning,
// while patternList() still keeps the rest. For ["Office", 5] the user is warned and "Office"
// stays in use. An empty list is accepted.
bool isPatternList(const QJsonValue& value) {
  if (!value.isArray()) return false;
  const QJsonArray array = value.toArray();
  return std::all_of(array.begin(), array.end(), [](const QJsonValue& element) {
    return element.isString() && !PrinterSharing::patternProblem(element.toString());
  });
}

// The usable patterns of a list: a bad one is left out (and warned of), not
// the whole list, so that a slip in the unshared list never shares more.
QStringList patternList(const QJsonValue& value) {
  QStringList patterns;
  for (const QJsonValue& element : value.toArray()) {
    if (element.isString() && !PrinterSharing::patternProblem(element.toString())) patterns << element.toString();
  }
  return patterns;
}

// Every key of the file, with what its value must be.
struct Setting {
  const char* key;
  QString expected;
  std::function<bool(const QJsonValue&)> accepts;
};

const std::vector<Setting>& settings() {
  // Must stay above the table, whose rows copy this text when it is built on the first call.
  static const QString patterns = QString(kPatternList).arg(PrinterSharing::kLongestPattern);
  static const std::vector<Setting> kSettings{
      {SharingSettings::kSharedPrintersKey, patterns, isPatternList},
      {SharingSettings::kUnsharedPrintersKey, patterns, isPatternList},
      {SharingSettings::kDisplayNamePrefixKey, kText, &QJsonValue::isString},
      {LaunchAtLogin::kOpenAtLoginKey, kTrueOrFalse, &QJsonValue::isBool},
      {LaunchAtLogin::kRegistrationAttemptedKey, kTrueOrFalse, &QJsonValue::isBool},
  };
  return kSettings;
}

// A key written by hand may hold anything: it reaches the terminal harmless.
QString warning(const char* format, const QString& key, const QString& file) {
  // The two-argument form fills %1 and %2 in one pass, so a key that itself contains "%2" is not
  // filled with the file name. In kWrongValue the %3 is left for the caller.
  return QString(format).arg(text::withControlsReplaced(key), file);
}

QStringList warningsAbout(const UserDefaults& defaults) {
  QStringList warnings;
  for (const QString& key : defaults.keys()) {
    const auto setting = std::find_if(settings().begin(), settings().end(),
                                      [&](const Setting& known) { return key == QLatin1String(known.key); });
    if (setting == settings().end()) {
      warnings << warning(kUnknownKey, key, defaults.file());
    } else if (!setting->accepts(defaults.value(key))) {
      warnings << warning(kWrongValue, key, defaults.file()).arg(setting->expected);
    }
  }
  return warnings;
}

// A setting that is missing or of the wrong type keeps the default of PrinterSharing, whereas an
// empty array replaces it with an empty list.
PrinterSharing sharingIn(const UserDefaults& defaults) {
  PrinterSharing sharing;
  if (const QJsonValue shared = defaults.value(SharingSettings::kSharedPrintersKey); shared.isArray()) {
    sharing.sharedPrinters = patternList(shared);
  }
  if (const QJsonValue unshared = defaults.value(SharingSettings::kUnsharedPrintersKey); unshared.isArray()) {
    sharing.unsharedPrinters = patternList(unshared);
  }
  if (const QJsonValue prefix = defaults.value(SharingSettings::kDisplayNamePrefixKey); prefix.isString()) {
    sharing.displayNamePrefix = prefix.toString();
  }
  return sharing;
}

}  // namespace

// Members are initialised in the order of their declaration, so defaults_ has to stay declared
// before warnings_ and sharing_, which read through it; the parameter is already moved from by
// then.
SharingSettings::SharingSettings(std::shared_ptr<UserDefaults> defaults, QObject* parent)
    : QObject(parent),
      defaults_(std::move(defaults)),
      warnings_(warningsAbout(*defaults_)),
      sharing_(sharingIn(*defaults_)) {}

bool SharingSettings::share(const QStringList& patterns) {
  PrinterSharing sharing = sharing_;
  sharing.share(patterns);
  return store(std::move(sharing));
}

bool SharingSettings::unshare(const QStringList& patterns) {
  PrinterSharing sharing = sharing_;
  sharing.unshare(patterns);
  return store(std::move(sharing));
}

// Both lists go together, so that no reader finds a pattern in both or in neither.
bool SharingSettings::store(PrinterSharing sharing) {
  // Set before the write, so the change applies to this process even when the file cannot be
  // written.
  sharing_ = std::move(sharing);
  // Only these two keys are passed; setValues() keeps the others, such as the display name prefix,
  // as they were.
  const bool written =
      defaults_->setValues(QJsonObject{{kSharedPrintersKey, QJsonArray::fromStringList(sharing_.sharedPrinters)},
                                       {kUnsharedPrintersKey, QJsonArray::fromStringList(sharing_.unsharedPrinters)}});
  message_ = written ? std::nullopt : std::optional<QString>(QString(kNotWritten).arg(file()));
  // Sent after a failed write too, because the lists and the message may both have changed.
  emit changed();
  return written;
}

}  // namespace sendora
