#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "login/UserDefaults.h"
#include "support/PrinterSharing.h"

namespace sendora {

// The printers the user shares, as the user's defaults hold them. Reading
// the file also checks the rest of it: a key this program does not know, or
// a value of another type, is ignored with one warning, and everything else
// still applies. Main thread only.
class SharingSettings : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(SharingSettings)

 public:
  static constexpr auto kSharedPrintersKey = "sharedPrinters";
  static constexpr auto kUnsharedPrintersKey = "unsharedPrinters";
  static constexpr auto kDisplayNamePrefixKey = "displayNamePrefix";

  explicit SharingSettings(std::shared_ptr<UserDefaults> defaults, QObject* parent = nullptr);

  const PrinterSharing& sharing() const { return sharing_; }
  // One line for each setting of the file that was ignored.
  const QStringList& warnings() const { return warnings_; }
  const QString& file() const { return defaults_->file(); }
  // Why the last change holds for this process only; none once a change was
  // written again.
  const std::optional<QString>& message() const { return message_; }

  // The patterns, each of them one (PrinterSharing::patternProblem), as
  // PrinterSharing::share and unshare take them; the file is rewritten.
  // False when it could not be written: the change then holds for this
  // process only.
  bool share(const QStringList& patterns);
  bool unshare(const QStringList& patterns);

 signals:
  void changed();

 private:
  bool store(PrinterSharing sharing);

  std::shared_ptr<UserDefaults> defaults_;
  QStringList warnings_;
  std::optional<QString> message_;
  PrinterSharing sharing_;
};

}  // namespace sendora
