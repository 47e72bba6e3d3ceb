#pragma once

#include <QList>
#include <QString>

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
  openSupport,
  quit,
};

// One element of the agent's content. The menu and the window draw the same
// rows; neither decides what is shown.
struct Row {
  enum class Kind { text, wrappedText, heading, separator, button, toggle, link };

  Kind kind = Kind::text;
  QString text;
  Action action = Action::none;
  bool enabled = true;
  // What a toggle shows.
  bool checked = false;
  // A wrapped text's line limit; 0 lets it take as many lines as it needs.
  int maxLines = 0;
  // A heading drawn as a warning, or the one prominent button of a group.
  bool emphasized = false;

  bool operator==(const Row&) const = default;

  static Row plain(QString text);
  static Row wrapped(QString text, int maxLines = 0);
  static Row heading(QString text);
  static Row warning(QString text);
  static Row separator();
  static Row button(QString text, Action action, bool enabled = true);
  static Row prominentButton(QString text, Action action);
  static Row toggle(QString text, Action action, bool checked);
  static Row link(QString text, Action action);
};

using Rows = QList<Row>;

}  // namespace sendora
