/*
 * Checks the tray menu and the agent's window against the same hand-edited state, with no real
 * models behind them. A test edits the state, lets the renderer read it through a binding, then
 * compares entries or widgets by their text and order. Clicks travel back through the same binding
 * into a log, which changes nothing in the state. An edit is not announced by itself: it shows
 * after a direct rebuild, after the window is shown, or after a scheduled rebuild once pending
 * events have run.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "desktop/AgentWindow.h"
#include "desktop/MenuRenderer.h"

namespace sendora {
namespace {

// Stands where the models stand: the state the renderers read, and a
// log of what they were asked to do.
struct Models {
  // Edited directly by the tests. Nothing is notified of an edit, so a rebuild has to follow
  // before it can show.
  ContentState state;
  // Goes up by one each time a renderer asks for the state, which lets tests count rebuilds.
  int reads = 0;
  // The flag is the new checked state for switches, such as true for a box just ticked, and false
  // for plain commands such as quit.
  QList<std::pair<Action, bool>> performed;
  // What each of those was about.
  QStringList subjects;

  Models() { state.status = "Not linked"; }

  // Both callbacks hold a pointer to this object, so it must stay where it is and outlive whatever
  // was given the binding. Performing an action just logs it and leaves the state alone, so to a
  // renderer every request looks refused until the test edits the state itself.
  ContentBinding binding() {
    return ContentBinding{[this] {
                            ++reads;
                            return state;
                          },
                          [this](Action action, bool checked, const QString& subject) {
                            performed.append({action, checked});
                            subjects.append(subject);
                          }};
  }
};

// Runs the events already pending, including a rebuild put off to the next turn of the event loop.
// Without it a scheduled change is not yet visible.
void settle() { QCoreApplication::processEvents(); }

// An idle printer that is not the default one, so its entry carries no "(default)" mark.
LocalPrinter printer(const QString& name, const QString& displayName) {
  return LocalPrinter{name, displayName, false, "idle", "", "", "usb"};
}

// The menu's entries as text, marked "(off)" when disabled and "[x]"/"[ ]"
// when checkable; separators as "--".
QStringList entries(const QMenu& menu) {
  QStringList lines;
  for (const QAction* action : menu.actions()) {
    QString line = action->isSeparator() ? "--" : action->text();
    // Separators are left out here so that they stay a bare "--" whatever their enabled state.
    if (!action->isSeparator() && !action->isEnabled()) line += " (off)";
    if (action->isCheckable()) line += action->isChecked() ? " [x]" : " [ ]";
    lines << line;
  }
  return lines;
}

// Matches the raw text exactly, so a printer called "Tom & Jerry" must be asked for as "Tom &&
// Jerry". The first match wins, and a missing entry gives null, which callers must check before
// use if the entry may be absent. Look the entry up again after a rebuild rather than keeping the
// pointer.
QAction* entryNamed(const QMenu& menu, const QString& text) {
  for (QAction* action : menu.actions()) {
    if (action->text() == text) return action;
  }
  return nullptr;
}

// The models are declared first so that they are built before the renderer's binding points at
// them and destroyed after the menu. Tests call rebuild() themselves once the state is set.
class MenuRendererTest : public ::testing::Test {
 protected:
  Models models;
  QMenu menu;
  MenuRenderer* renderer = new MenuRenderer(&menu, models.binding());
};

// The notice shows wrapping at work: its first line has 45 characters and adding " any" would make
// 49, so the rest moves to a second entry. The ampersand in the printer's name is doubled because
// Qt reads a single one as the mark of a mnemonic.
TEST_F(MenuRendererTest, ShowsTheContentInOrder) {
  models.state.notice = "Could not complete linking. Try again; remove any unused device in setup.";
  models.state.isLinking = true;
  models.state.printers = {LocalPrinter{"A", "Tom & Jerry", true, "idle", "", "", "usb"}};
  renderer->rebuild();
  EXPECT_EQ(entries(menu), (QStringList{"Not linked (off)",
                                        "Could not complete linking. Try again; remove (off)",
                                        "any unused device in setup. (off)",
                                        "--",
                                        "Waiting for approval… (off)",
                                        "Cancel linking",
                                        "Printers (off)",
                                        "Tom && Jerry (default) (off)",
                                        "Choose printers…",
                                        "Recent jobs (off)",
                                        "No jobs this session (off)",
                                        "--",
                                        "Open Sendora setup",
                                        "Unlink this computer",
                                        "Open Sendora at login [ ]",
                                        "Show notifications [x]",
                                        "--",
                                        "Version 1.0.0 (1) · Sendora by Orvane (off)",
                                        "Sendora support",
                                        "--",
                                        "Quit Sendora"}));
  // Compared with the platform's own standard key for quitting, not with a fixed combination.
  EXPECT_EQ(entryNamed(menu, "Quit Sendora")->shortcut(), QKeySequence(QKeySequence::Quit));
}

// Triggering a checkable entry toggles it before the action is sent, so the unticked login switch
// arrives as true.
TEST_F(MenuRendererTest, CommandsReachTheModels) {
  renderer->rebuild();
  entryNamed(menu, "Link this computer…")->trigger();
  entryNamed(menu, "Open Sendora at login")->trigger();
  entryNamed(menu, "Quit Sendora")->trigger();
  EXPECT_EQ(models.performed, (QList<std::pair<Action, bool>>{
                                  {Action::link, false}, {Action::setOpenAtLogin, true}, {Action::quit, false}}));
}

// The state lists the printers that are not shared, so a listed one is unticked and ticking it
// sends true. The subject sent is the printer's name, "B", and not the display name on the entry,
// "Attic".
TEST_F(MenuRendererTest, PrinterChoicesAreASubmenuOfCheckableEntries) {
  models.state.printers = {printer("A", "Tom & Jerry"), printer("B", "Attic")};
  models.state.sharing.unsharedPrinters = QStringList{"B"};
  renderer->rebuild();
  QMenu* choices = entryNamed(menu, "Choose printers…")->menu();
  ASSERT_NE(choices, nullptr);
  EXPECT_EQ(entries(*choices), (QStringList{"Tom && Jerry [x]", "Attic [ ]"}));
  entryNamed(*choices, "Attic")->trigger();
  EXPECT_EQ(models.performed, (QList<std::pair<Action, bool>>{{Action::setPrinterShared, true}}));
  EXPECT_EQ(models.subjects, QStringList{"B"});
  // A rebuild replaces the submenu rather than piling up another one.
  settle();
  EXPECT_EQ(menu.findChildren<QMenu*>(Qt::FindDirectChildrenOnly).size(), 1);
}

// The models refuse the switch and announce nothing: the entry shows them, not the click.
TEST_F(MenuRendererTest, RefusedSwitchesLeaveTheEntryAsTheModelsHoldIt) {
  // Qt ticks the entry by itself on a click. The test schedules no rebuild, so the renderer has to
  // do so after an action, or the tick would stay. The second attempt shows that an entry put back
  // this way still behaves the same.
  renderer->rebuild();
  for (int attempt = 0; attempt < 2; ++attempt) {
    entryNamed(menu, "Open Sendora at login")->trigger();
    settle();
    EXPECT_FALSE(entryNamed(menu, "Open Sendora at login")->isChecked()) << attempt;
  }
}

TEST_F(MenuRendererTest, ChangesRebuildOnceOnTheNextTurn) {
  renderer->rebuild();
  const int before = models.reads;
  models.state.deviceName = "Ana";
  for (int i = 0; i < 5; ++i) renderer->scheduleRebuild();
  // Scheduling must not touch the menu at once. The five requests then end in a single read of the
  // state.
  EXPECT_EQ(entryNamed(menu, "Ana"), nullptr);
  settle();
  EXPECT_EQ(models.reads, before + 1);
  EXPECT_NE(entryNamed(menu, "Ana"), nullptr);
  EXPECT_EQ(entryNamed(menu, "Link this computer…"), nullptr);
}

// The warning and its dismissal come first, and the entries below stay enabled, whereas the window
// disables its content in the same state.
TEST_F(MenuRendererTest, UnsupportedVersionStaysUsableInTheMenu) {
  models.state.needsAttention = true;
  renderer->rebuild();
  EXPECT_EQ(entries(menu).mid(0, 2),
            (QStringList{"This version is no longer supported — please update (off)", "Dismiss"}));
  EXPECT_TRUE(entryNamed(menu, "Link this computer…")->isEnabled());
}

// The notes are 100 words long and would wrap to many more lines. Of the five entries after the
// download command, four carry notes and the fifth is the separator, so the rest is dropped.
TEST_F(MenuRendererTest, ReleaseNotesStopAtTheirLineLimit) {
  models.state.hasUpdate = true;
  models.state.updateInfo =
      AppVersionInfo{"2.0.0", "1.0.0", QUrl("https://sendora.app/d"), QString("word ").repeated(100)};
  renderer->rebuild();
  const QStringList shown = entries(menu);
  const qsizetype notes = shown.indexOf("Download update") + 1;
  EXPECT_EQ(shown.mid(notes, 5).filter("word").size(), 4);
  EXPECT_EQ(shown[notes + 4], "--");
}

// A menu cannot wrap: an entry longer than 60 is cut with an ellipsis and
// shows its whole text, and why a job failed, on hover.
TEST_F(MenuRendererTest, LongEntriesAreCutAndFailedJobsTellWhyOnHover) {
  // The two sides of the limit: 60 characters stay whole, while 61 (59 plus "cd") become 59 and an
  // ellipsis, which is 60 again.
  const QString sixty(60, u'a');
  const QString longer = QString(59, u'b') + "cd";
  models.state.printers = {printer("Exact", sixty), printer("Long", longer)};
  models.state.recentJobs = {RecentJob{3, "Memo", "failed", "Lab", "Printer not found on this computer"}};
  renderer->rebuild();
  ASSERT_NE(entryNamed(menu, sixty), nullptr);
  EXPECT_EQ(entryNamed(menu, sixty)->toolTip(), sixty);
  const QAction* cut = entryNamed(menu, QString(59, u'b') + "…");
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->toolTip(), longer);
  ASSERT_NE(entryNamed(menu, "Memo — failed"), nullptr);
  EXPECT_EQ(entryNamed(menu, "Memo — failed")->toolTip(), "Printer not found on this computer");
  // QMenu does not show its actions' tooltips unless this is switched on.
  EXPECT_TRUE(menu.toolTipsVisible());
}

// A title as long as the service's texts get: the entry is cut in its
// middle, so that how the job ended still shows.
TEST_F(MenuRendererTest, LongJobTitleIsCutInTheMiddleAndTheStateStays) {
  // Twelve repeats of 17 characters give 204, trimmed to 200, far beyond what an entry may hold.
  const QString title = QString("Quarterly report ").repeated(12).left(200);
  models.state.recentJobs = {RecentJob{3, title, "failed", "Lab", "Printer not found on this computer"}};
  renderer->rebuild();
  QAction* job = nullptr;
  // Found by its ending, so the test need not know where exactly the title was cut.
  for (QAction* action : menu.actions()) {
    if (action->text().endsWith(" — failed")) job = action;
  }
  ASSERT_NE(job, nullptr) << entries(menu).join('\n').toStdString();
  EXPECT_TRUE(job->text().startsWith("Quarterly report"));
  EXPECT_TRUE(job->text().contains(u'…'));
  EXPECT_LE(job->text().size(), MenuRenderer::kLongestEntry);
  // A cut entry's tooltip has the whole text first and the reason on the next line. An entry that
  // fits, as in the test before, has the reason alone.
  EXPECT_EQ(job->toolTip(), title + " — failed\nPrinter not found on this computer");
}

TEST_F(MenuRendererTest, CopyLinkPutsTheApprovalPageOnTheClipboard) {
  models.state.isLinking = true;
  models.state.approvalPage = "https://sendora.app/link/k7";
  renderer->rebuild();
  ASSERT_NE(entryNamed(menu, "https://sendora.app/link/k7"), nullptr);
  entryNamed(menu, "Copy link")->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://sendora.app/link/k7");
}

// The arguments after the text are the line width and the most lines to return, where 0 sets no
// limit. "aa bb" fills a width of 5 exactly, and "cc" would make it 8, so it starts a new line. A
// word longer than the width gets a line of its own, unbroken. Newlines always break, and lines
// beyond the limit are dropped without a mark: "c" is gone from the last case.
TEST(MenuWrap, BreaksAtSpacesAndKeepsLongWords) {
  EXPECT_EQ(MenuRenderer::wrap("aa bb cc", 5, 0), (QStringList{"aa bb", "cc"}));
  EXPECT_EQ(MenuRenderer::wrap("abcdefgh ij", 5, 0), (QStringList{"abcdefgh", "ij"}));
  EXPECT_EQ(MenuRenderer::wrap("a\nb\nc", 5, 2), (QStringList{"a", "b"}));
}

// The window's content column, top to bottom, as text.
QScrollArea* scrollAreaOf(const AgentWindow& window) {
  // Looks at direct children alone, so a scroll area nested deeper is not picked up. Gives null
  // when there is none.
  return window.findChild<QScrollArea*>({}, Qt::FindDirectChildrenOnly);
}

// Relies on Qt listing children in the order they were added. Widgets nested deeper are left out,
// and hidden ones are included, since visibility is not looked at.
QStringList shownTexts(QWidget* column) {
  QStringList texts;
  for (QObject* child : column->children()) {
    if (auto* label = qobject_cast<QLabel*>(child)) texts << label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(child)) texts << button->text();
  }
  return texts;
}

// Searches the whole tree below the root for the exact text and gives null when nothing matches.
// The type narrows the search, so a label and a button with the same text are told apart. Pass a
// smaller root, such as the overlay, when the text may occur elsewhere in the window.
template <typename T>
T* widgetWithText(QWidget* root, const QString& text) {
  for (T* widget : root->findChildren<T*>()) {
    if (widget->text() == text) return widget;
  }
  return nullptr;
}

// The window is destroyed before the models its binding points at, because it is declared after
// them. It starts hidden, so a test can set the state before showing it.
class AgentWindowTest : public ::testing::Test {
 protected:
  Models models;
  AgentWindow window{models.binding()};
};

TEST_F(AgentWindowTest, FixedSizeScrollingColumn) {
  window.show();
  EXPECT_EQ(window.windowTitle(), "Sendora");
  EXPECT_EQ(window.size(), QSize(360, 420));
  EXPECT_EQ(window.minimumSize(), window.maximumSize());
  // A bar that is always there keeps the column's width the same whether or not the rows overflow.
  EXPECT_EQ(scrollAreaOf(window)->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  const auto* layout = scrollAreaOf(window)->widget()->layout();
  EXPECT_EQ(layout->spacing(), 10);
  EXPECT_EQ(layout->contentsMargins(), QMargins(16, 16, 16, 16));
}

TEST_F(AgentWindowTest, ShowsTheContentInOrder) {
  models.state.recentJobs = {RecentJob{1, "<b>Invoice</b>", "done", "Office", ""}};
  window.show();
  const QStringList texts = shownTexts(scrollAreaOf(window)->widget());
  EXPECT_EQ(texts.mid(0, 8),
            (QStringList{"Not linked", "Link this computer…", "Printers", "No local printers", "Choose printers…",
                         "Recent jobs", "<b>Invoice</b> — done", "Open Sendora setup"}));
  // There is no printer to choose, so the button is shown but cannot be pressed.
  EXPECT_FALSE(widgetWithText<QPushButton>(&window, "Choose printers…")->isEnabled());
  // A job title that looks like markup is shown as written.
  EXPECT_EQ(widgetWithText<QLabel>(&window, "<b>Invoice</b> — done")->textFormat(), Qt::PlainText);
  EXPECT_TRUE(texts.last() == "Quit Sendora");
}

TEST_F(AgentWindowTest, FailedJobTellsWhyOnHover) {
  models.state.recentJobs = {RecentJob{3, "Memo", "failed", "Lab", "Printer not found on this computer"},
                             RecentJob{2, "Letter", "done", "Lab", ""}};
  window.show();
  EXPECT_EQ(widgetWithText<QLabel>(&window, "Memo — failed")->toolTip(), "Printer not found on this computer");
  // A job that did not fail, and whose title fits, has no tooltip at all.
  EXPECT_EQ(widgetWithText<QLabel>(&window, "Letter — done")->toolTip(), "");
}

// A title with no room to wrap must not push how the job ended off the
// row's edge, nor widen the column beyond the window.
TEST_F(AgentWindowTest, LongJobTitleIsShortenedInTheMiddleAndTheStateStaysInView) {
  // 200 wide letters without a space, so word wrapping cannot make the row fit.
  const QString title(200, u'W');
  models.state.recentJobs = {RecentJob{3, title, "failed", "Lab", "Printer not found on this computer"},
                             RecentJob{2, "Letter", "done", "Lab", ""}};
  window.show();
  QScrollArea* scroll = scrollAreaOf(window);
  QLabel* job = nullptr;
  for (QLabel* label : scroll->widget()->findChildren<QLabel*>()) {
    if (label->text().endsWith(" — failed")) job = label;
  }
  ASSERT_NE(job, nullptr) << shownTexts(scroll->widget()).join('\n').toStdString();
  EXPECT_TRUE(job->text().startsWith("WWW"));
  EXPECT_TRUE(job->text().contains(u'…'));
  // Three separate limits: the label ends inside the visible area, its text is no wider than the
  // label and so is not clipped, and the column does not outgrow the viewport.
  EXPECT_LE(job->geometry().right(), scroll->viewport()->width());
  EXPECT_LE(job->fontMetrics().horizontalAdvance(job->text()), job->contentsRect().width());
  EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
  EXPECT_EQ(job->toolTip(), title + " — failed\nPrinter not found on this computer");
  EXPECT_EQ(widgetWithText<QLabel>(&window, "Letter — done")->toolTip(), "");
}

TEST_F(AgentWindowTest, ApprovalPageIsSelectableAndCopied) {
  models.state.isLinking = true;
  models.state.approvalPage = "https://sendora.app/link/k9";
  window.show();
  const QLabel* address = widgetWithText<QLabel>(&window, "https://sendora.app/link/k9");
  ASSERT_NE(address, nullptr);
  // Tests the one flag that matters here, and others may be set beside it.
  EXPECT_TRUE(address->textInteractionFlags() & Qt::TextSelectableByMouse);
  widgetWithText<QPushButton>(&window, "Copy link")->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://sendora.app/link/k9");
}

TEST_F(AgentWindowTest, ControlsReachTheModels) {
  models.state.isLinking = true;
  window.show();
  EXPECT_FALSE(widgetWithText<QPushButton>(&window, "Waiting for approval…")->isEnabled());
  widgetWithText<QPushButton>(&window, "Cancel linking")->click();
  // The box ticks itself before the models hear of it, so the logged value is true.
  widgetWithText<QCheckBox>(&window, "Open Sendora at login")->click();
  EXPECT_EQ(models.performed,
            (QList<std::pair<Action, bool>>{{Action::cancelLinking, false}, {Action::setOpenAtLogin, true}}));
}

// The dialog's boxes reach the models and then show what the models hold.
TEST_F(AgentWindowTest, ChoosePrintersOpensADialogOfCheckBoxesThatFollowTheModels) {
  models.state.printers = {printer("A", "Tom & Jerry"), printer("B", "Attic")};
  models.state.sharing.unsharedPrinters = QStringList{"B"};
  window.show();
  // The click returns with the dialog open, and the test goes on to use it: opening it must not
  // block in an event loop of its own.
  widgetWithText<QPushButton>(&window, "Choose printers…")->click();
  PrinterChoiceDialog* dialog = window.printerChoices();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->windowTitle(), "Choose printers");
  ASSERT_NE(widgetWithText<QCheckBox>(dialog, "Tom && Jerry"), nullptr);
  EXPECT_TRUE(widgetWithText<QCheckBox>(dialog, "Tom && Jerry")->isChecked());
  widgetWithText<QCheckBox>(dialog, "Attic")->click();
  EXPECT_EQ(models.performed, (QList<std::pair<Action, bool>>{{Action::setPrinterShared, true}}));
  EXPECT_EQ(models.subjects, QStringList{"B"});

  // Swaps the shared printer while the dialog is open. The same dialog must follow on the next
  // rebuild, and its boxes are looked up afresh.
  models.state.sharing.unsharedPrinters = QStringList{"A"};
  window.scheduleRebuild();
  settle();
  EXPECT_FALSE(widgetWithText<QCheckBox>(dialog, "Tom && Jerry")->isChecked());
  EXPECT_TRUE(widgetWithText<QCheckBox>(dialog, "Attic")->isChecked());
}

TEST_F(AgentWindowTest, RefusedSwitchesLeaveTheCheckBoxAsTheModelsHoldIt) {
  window.show();
  // As in the menu, the click ticks the box first, and the rebuild the window schedules for itself
  // must untick it from the state.
  for (int attempt = 0; attempt < 2; ++attempt) {
    widgetWithText<QCheckBox>(&window, "Open Sendora at login")->click();
    settle();
    EXPECT_FALSE(widgetWithText<QCheckBox>(&window, "Open Sendora at login")->isChecked()) << attempt;
  }
}

TEST_F(AgentWindowTest, OverlayCoversAndDisablesTheContentWhileUnsupported) {
  models.state.needsAttention = true;
  models.state.hasUpdate = true;
  models.state.updateInfo = AppVersionInfo{"2.0.0", "1.5.0", QUrl("https://sendora.app/d"), std::nullopt};
  window.show();
  ASSERT_NE(window.overlay(), nullptr);
  // Both rectangles are in the window's own coordinates, so equality means full cover.
  EXPECT_EQ(window.overlay()->geometry(), window.rect());
  EXPECT_FALSE(scrollAreaOf(window)->isEnabled());
  auto* download = widgetWithText<QPushButton>(window.overlay(), "Download update");
  ASSERT_NE(download, nullptr);
  EXPECT_TRUE(download->isDefault());
  EXPECT_NE(widgetWithText<QLabel>(window.overlay(), "Sendora will keep working while you download the update."),
            nullptr);
  widgetWithText<QPushButton>(window.overlay(), "Dismiss")->click();
  EXPECT_EQ(models.performed, (QList<std::pair<Action, bool>>{{Action::dismissUnsupported, false}}));

  // Dismissing was only logged, so the overlay stays until the state changes and a rebuild removes
  // it. overlay() then gives null and the content can be used again.
  models.state.needsAttention = false;
  window.scheduleRebuild();
  settle();
  EXPECT_EQ(window.overlay(), nullptr);
  EXPECT_TRUE(scrollAreaOf(window)->isEnabled());
}

// Requests made while hidden cost no read of the state. They are made good by one read inside
// show() itself, since no events are run between showing and checking.
TEST_F(AgentWindowTest, HiddenWindowRebuildsOnlyWhenShownAgain) {
  window.show();
  window.hide();
  const int before = models.reads;
  models.state.deviceName = "Ana";
  window.scheduleRebuild();
  window.scheduleRebuild();
  settle();
  EXPECT_EQ(models.reads, before);
  window.show();
  EXPECT_EQ(models.reads, before + 1);
  EXPECT_NE(widgetWithText<QLabel>(&window, "Ana"), nullptr);
}

// A rebuild from an equal state must leave the column in place. Replacing it would also throw away
// things its widgets hold, such as keyboard focus.
TEST_F(AgentWindowTest, UnchangedRowsKeepTheirWidgets) {
  window.show();
  QWidget* column = scrollAreaOf(window)->widget();
  window.scheduleRebuild();
  settle();
  EXPECT_EQ(scrollAreaOf(window)->widget(), column);
}

}  // namespace
}  // namespace sendora
