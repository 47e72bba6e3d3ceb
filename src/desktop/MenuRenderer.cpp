#include "desktop/MenuRenderer.h"

#include <QKeySequence>
#include <QTextBoundaryFinder>

#include "desktop/Clipboard.h"

#include "support/Text.h"

namespace sendora {
namespace {

constexpr auto kEllipsis = u'…';

// An ampersand in a menu entry marks a mnemonic; texts from the service and
// the printers must show theirs as written.
QString escaped(QString text) { return text.replace(u'&', QStringLiteral("&&")); }

// The longest ending of whole characters that takes at most `limit` units.
QString endingOf(const QString& text, qsizetype limit) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  finder.toEnd();
  qsizetype cut = text.size();
  for (qsizetype boundary = finder.toPreviousBoundary(); boundary != -1 && text.size() - boundary <= limit;
       boundary = finder.toPreviousBoundary()) {
    cut = boundary;
  }
  return text.mid(cut);
}

// Where a long entry loses what does not fit: at its end, or in its middle
// for a text whose end must stay in view.
enum class Cut { atEnd, inMiddle };

QString cutToFit(const QString& text, Cut cut) {
  const qsizetype room = MenuRenderer::kLongestEntry - 1;
  if (cut == Cut::atEnd) return text::contractString(text, room) + kEllipsis;
  const QString start = text::contractString(text, room / 2);
  return start + kEllipsis + endingOf(text, room - start.size());
}

// A menu cannot wrap: a long entry is cut, and its whole text, with what
// more the row tells, is the entry's tooltip.
QAction* addEntry(QMenu* menu, const QString& text, const QString& more = {}, Cut cut = Cut::atEnd) {
  const bool isCut = text.size() > MenuRenderer::kLongestEntry;
  QAction* entry = menu->addAction(escaped(isCut ? cutToFit(text, cut) : text));
  QStringList toolTip;
  if (isCut) toolTip << text;
  if (!more.isEmpty()) toolTip << more;
  if (!toolTip.isEmpty()) entry->setToolTip(toolTip.join(u'\n'));
  return entry;
}

}  // namespace

MenuRenderer::MenuRenderer(QMenu* menu, ContentBinding binding)
    : QObject(menu), menu_(menu), binding_(std::move(binding)), coalescer_([this] { rebuild(); }, this) {
  menu_->setToolTipsVisible(true);
}

QStringList MenuRenderer::wrap(const QString& text, int width, int maxLines) {
  QStringList result;
  for (const QString& paragraph : text::lines(text)) {
    QString line;
    for (const QString& word : text::words(paragraph)) {
      if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
        result << line;
        line.clear();
      }
      line += line.isEmpty() ? word : u' ' + word;
    }
    result << line;
  }
  return maxLines > 0 ? result.mid(0, maxLines) : result;
}

void MenuRenderer::rebuild() {
  if (!menu_) return;
  Rows rows = menuContent(binding_.read());
  if (shown_ == rows) return;
  menu_->clear();
  // clear() leaves the submenus themselves to their parent.
  qDeleteAll(menu_->findChildren<QMenu*>(Qt::FindDirectChildrenOnly));
  for (const Row& row : rows) add(row);
  if (menu_->platformMenu()) keepUnderscores();
  shown_ = std::move(rows);
}

// A panel draws a menu sent over D-Bus (dbusmenu) with "_" marking a
// mnemonic and "__" standing for an underscore, and Qt sends the entries
// without writing theirs so: "Q3_summary.pdf" would read "Q3summary.pdf".
void MenuRenderer::keepUnderscores() {
  for (QAction* action : menu_->findChildren<QAction*>()) {
    action->setText(action->text().replace(u'_', QStringLiteral("__")));
  }
}

void MenuRenderer::add(const Row& row) {
  switch (row.kind) {
    case Row::Kind::text:
      addEntry(menu_, row.text, row.toolTip, row.maxLines == 1 ? Cut::inMiddle : Cut::atEnd)->setEnabled(false);
      return;
    case Row::Kind::wrappedText:
      for (const QString& line : wrap(row.text, kLineWidth, row.maxLines)) {
        addEntry(menu_, line)->setEnabled(false);
      }
      return;
    case Row::Kind::heading:
      addHeading(row.text);
      return;
    case Row::Kind::separator:
      menu_->addSeparator();
      return;
    case Row::Kind::button:
    case Row::Kind::link:
    case Row::Kind::toggle:
      addCommand(menu_, row);
      return;
    case Row::Kind::choices:
      addChoices(row);
      return;
    case Row::Kind::address:
      addEntry(menu_, row.text)->setEnabled(false);
      return;
  }
}

void MenuRenderer::addHeading(const QString& text) {
  // A titled section would be plainer, but the desktop's tray menus (over
  // D-Bus) draw sections as bare separators and drop the title.
  QAction* heading = addEntry(menu_, text);
  heading->setEnabled(false);
  QFont font = heading->font();
  font.setBold(true);
  heading->setFont(font);
}

QAction* MenuRenderer::addCommand(QMenu* menu, const Row& row) {
  QAction* action = addEntry(menu, row.text, row.toolTip);
  action->setEnabled(row.enabled);
  action->setCheckable(row.kind == Row::Kind::toggle);
  action->setChecked(row.checked);
  if (row.action == Action::quit) action->setShortcut(QKeySequence::Quit);
  const Action what = row.action;
  const QString subject = row.subject;
  connect(action, &QAction::triggered, this, [this, what, subject](bool checked) { perform(what, checked, subject); });
  return action;
}

void MenuRenderer::addChoices(const Row& row) {
  QMenu* choices = menu_->addMenu(escaped(row.text));
  choices->setToolTipsVisible(true);
  choices->setEnabled(row.enabled);
  for (const Row& choice : row.choices) addCommand(choices, choice);
}

void MenuRenderer::perform(Action action, bool checked, const QString& subject) {
  if (action == Action::copyLink) copyToClipboard(subject);
  binding_.perform(action, checked, subject);
  shown_.reset();
  scheduleRebuild();
}

}  // namespace sendora
