#pragma once

#include <QMenu>
#include <QPointer>

#include "content/ContentBinding.h"
#include "desktop/Coalescer.h"

namespace sendora {

// Draws the content into the tray icon's menu. Texts are disabled entries,
// buttons and links are commands, the toggle is a checkable command, headings
// are disabled entries in bold, a group of choices is a submenu of checkable
// commands. Menus cannot wrap text, so wrapped texts
// become one entry per line.
class MenuRenderer : public QObject {
 public:
  // Lives as long as `menu`.
  MenuRenderer(QMenu* menu, ContentBinding binding);

  // Rebuilds on the next event-loop turn; connect every model's change here.
  void scheduleRebuild() { coalescer_.request(); }
  // Rebuilds now, unless the rows are the ones already shown.
  void rebuild();

  // Characters per entry of a wrapped text.
  static constexpr int kLineWidth = 48;
  // UTF-16 code units of the longest entry shown whole; a longer one is cut
  // to fit, ellipsis included.
  static constexpr int kLongestEntry = 60;
  // `text` broken at spaces into lines of at most `width` characters (a
  // longer word gets a line of its own), at most `maxLines` of them when that
  // is above 0.
  static QStringList wrap(const QString& text, int width, int maxLines);

 private:
  void add(const Row& row);
  void addHeading(const QString& text);
  QAction* addCommand(QMenu* menu, const Row& row);
  void addChoices(const Row& row);
  // Where the menu is drawn by a panel from what Qt sends it over D-Bus.
  void keepUnderscores();
  // Hands a control's use to the models, then draws what they hold: an entry
  // flips its own check mark, and a model that refused the change may
  // announce nothing.
  void perform(Action action, bool checked, const QString& subject);

  QPointer<QMenu> menu_;
  ContentBinding binding_;
  Coalescer coalescer_;
  std::optional<Rows> shown_;
};

}  // namespace sendora
