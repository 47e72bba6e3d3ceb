#pragma once

#include <QString>

#include "login/LoginItemService.h"

namespace sendora {

// This program's login item as an XDG autostart entry. Present means
// enabled, unless the desktop has switched it off (Hidden, or
// X-GNOME-Autostart-enabled=false), which needs the user's approval; an
// entry whose executable no longer resolves to a file is not found.
//
// register and unregister throw std::filesystem::filesystem_error.
class MainAppLoginItem : public LoginItemService {
 public:
  // The entry in `autostartDirectory` starts `executable`, an absolute path.
  explicit MainAppLoginItem(QString autostartDirectory = defaultAutostartDirectory(),
                            QString executable = runningExecutable());

  // $XDG_CONFIG_HOME/autostart, ~/.config/autostart by default.
  static QString defaultAutostartDirectory();
  // The absolute path of this program's executable.
  static QString runningExecutable();

  LoginItemStatus status() const override;
  // Writes the entry atomically.
  void registerItem() override;
  // Removes the entry; no entry is no failure.
  void unregisterItem() override;
  // The autostart folder.
  QUrl settingsPage() const override;
  QString entryFile() const override { return entryFile_; }

 private:
  QString directory_;
  QString entryFile_;
  QString executable_;
};

}  // namespace sendora
