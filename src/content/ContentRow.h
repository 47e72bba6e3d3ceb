#pragma once

#include <QList>
#include <QString>
#include <vector>

namespace sendora {

// What a control does when it is used; the shell maps each onto one model
// operation.
enum class Action {
  none,
  dismissUnsupported,
  downloadUpdate,
  link,
  cancelLinking,
  openSetup,
  unlink,
  setOpenAtLogin,
  openLoginItemsSettings,
  setNotifications,
  openSupport,
  quit,
  // Shares the queue a choice is about, or stops sharing it.
  setPrinterShared,
  // Puts the address the row is about on the clipboard.
  copyLink,
};

// One element of the agent's content. The menu and the window draw the same
// rows; neither decides what is shown.
struct Row {
  // A group of choices is one control that opens them: a dialog in the
  // window, a submenu in the menu.
  // An address is a text the user can select and copy.
  enum class Kind { text, wrappedText, heading, separator, button, toggle, link, choices, address };

  Kind kind = Kind::text;
  QString text;
  Action action = Action::none;
  bool enabled = true;
  // What a toggle shows.
  bool checked = false;
  // A wrapped text's line limit; 0 lets it take as many lines as it needs.
  // A plain text of one line is shortened in its middle to fit.
  int maxLines = 0;
  // A heading drawn as a warning, or the one prominent button of a group.
  bool emphasized = false;
  // More about the row, shown when the pointer rests on it: why a job failed.
  QString toolTip;
  // What a choice is about: the queue a printer's check box shares.
  QString subject;
  // The toggles a group of choices opens.
  std::vector<Row> choices;

  bool operator==(const Row&) const = default;

  static Row plain(QString text);
  // A text kept to one line, shortened in its middle where it does not fit,
  // so that its end stays in view: how a job ended, after its title.
  static Row oneLine(QString text);
  static Row wrapped(QString text, int maxLines = 0);
  static Row heading(QString text);
  static Row warning(QString text);
  static Row separator();
  static Row button(QString text, Action action, bool enabled = true);
  static Row prominentButton(QString text, Action action);
  static Row toggle(QString text, Action action, bool checked);
  static Row link(QString text, Action action);
  static Row choice(QString text, Action action, QString subject, bool checked, bool enabled);
  static Row choiceGroup(QString text, std::vector<Row> choices);
  static Row address(QString text);
  // A button that puts `address` on the clipboard.
  static Row copyButton(QString text, QString address);
};

using Rows = QList<Row>;

}  // namespace sendora
