#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "settings/UserDefaults.h"
#include "support/PrinterSharing.h"
#include "support/TaskHandle.h"

namespace sendora {

// The printers the user shares, as the user's defaults hold them. A sharing
// setting that cannot be read fails closed: when the file cannot be read, or
// a pattern list is not a list of at most kLongestList patterns (the
// unshared one not even a list of texts), no printer is shared, the notice
// says why, and no change of the printers is written until the file is
// mended. A bad pattern is left out of the shared list and still holds back
// what it matches in the unshared one, each with a warning naming it. A key
// this program does not know, or another value of another type, is ignored
// with one warning. Main thread only.
class SharingSettings : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(SharingSettings)

 public:
  static constexpr auto kSharedPrintersKey = "sharedPrinters";
  static constexpr auto kUnsharedPrintersKey = "unsharedPrinters";
  static constexpr auto kDisplayNamePrefixKey = "displayNamePrefix";
  // The most patterns a list holds: enough for any print room, and a bound
  // on what matching every queue against them costs.
  static constexpr qsizetype kLongestList = 256;

  // What the values of a settings file mean for sharing.
  struct Reading {
    PrinterSharing sharing;
    // One line for each setting or pattern that was ignored, and the notice.
    QStringList warnings;
    // Why no printer is shared, when a sharing setting cannot be read.
    std::optional<QString> notice;
  };
  // `fault` is why the file could not be read, if it could not.
  static Reading read(const QJsonObject& values, const std::optional<QString>& fault, const QString& file);

  explicit SharingSettings(std::shared_ptr<UserDefaults> defaults, QObject* parent = nullptr);
  ~SharingSettings() override;

  const PrinterSharing& sharing() const { return reading_.sharing; }
  const QStringList& warnings() const { return reading_.warnings; }
  const std::optional<QString>& notice() const { return reading_.notice; }
  const QString& file() const { return defaults_->file(); }
  // Why the last change was refused or holds for this process only, else
  // the notice; none once a change was written again.
  std::optional<QString> message() const { return message_ ? message_ : reading_.notice; }

  // The patterns, each of them one (PrinterSharing::patternProblem), as
  // PrinterSharing::share and unshare take them, applied to what the file
  // holds when the change has its turn (UserDefaults::update) and written
  // back. When not written, message() says why: a refused change changed
  // nothing, one that could not be written holds for this process only.
  QCoro::Task<UserDefaults::Update> share(QStringList patterns, std::stop_token token);
  QCoro::Task<UserDefaults::Update> unshare(QStringList patterns, std::stop_token token);
  // Shares the queue or stops sharing it, as a check box does: nothing
  // waits for the outcome, which changed() and message() tell.
  void choose(const QString& queue, bool shared);

 signals:
  void changed();

 private:
  QCoro::Task<UserDefaults::Update> change(std::function<void(PrinterSharing&)> edit, std::stop_token token);

  std::shared_ptr<UserDefaults> defaults_;
  Reading reading_;
  std::optional<QString> message_;
  // The choices still waiting for their turn; stopped when the settings go.
  std::vector<TaskHandle> choices_;
};

}  // namespace sendora
