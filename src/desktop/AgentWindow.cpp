/*
 * Turns the agent's content state into the widgets of a fixed-size window. rebuild() reads the
 * state through binding_, has it translated into rows, and hands these to setContent() for the
 * scrolled column and to setOverlay() for a panel above it. Both remember the rows they last
 * showed and leave their widgets alone when the new ones are equal. User actions go through
 * perform(), which forgets the remembered rows, so that the next rebuild makes the widgets anew.
 * While the window is hidden, changes only mark it stale, and showing it catches up.
 */
#include "desktop/AgentWindow.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "content/AppTitle.h"
#include "desktop/Clipboard.h"

namespace sendora {
namespace {

// Out of 255, so the panel's colour covers about 92 percent of what lies beneath.
constexpr int kOverlayOpacity = 235;
constexpr double kHeadlineScale = 1.2;

// A translucent panel over the whole window; what lies beneath shows through.
class OverlayPanel : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QColor color = palette().color(QPalette::Window);
    color.setAlpha(kOverlayOpacity);
    QPainter(this).fillRect(rect(), color);
  }
};

// Every text is shown as written: a printer or job name that looks like
// markup must not become markup.
QLabel* textLabel(const QString& text) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

// One line, shortened in its middle to the width the column gives it: a long
// title never pushes how its job ended off the row's edge, nor widens the
// column. Shortened, it shows its whole text on hover, above what the row
// tells besides.
class OneLineLabel : public QLabel {
 public:
  // The ignored width hint leaves the width to the layout alone, so replacing the text in fit()
  // cannot change the width and set off another resize. This first fit is provisional;
  // resizeEvent() repeats it at the real width.
  OneLineLabel(QString text, QString toolTip) : whole_(std::move(text)), toolTip_(std::move(toolTip)) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    fit();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    fit();
  }

 private:
  // Starts from whole_ each time, not from the label's current text, so a label that grows wider
  // gets its missing characters back.
  void fit() {
    const QString shown = fontMetrics().elidedText(whole_, Qt::ElideMiddle, contentsRect().width());
    setText(shown);
    QStringList hover;
    if (shown != whole_) hover << whole_;
    if (!toolTip_.isEmpty()) hover << toolTip_;
    setToolTip(hover.join(u'\n'));
  }

  QString whole_;
  QString toolTip_;
};

// The text keeps its top lines and is cut off below: at a line spacing of 17 pixels, 3 lines allow
// 51. A limit of zero or less means none.
QLabel* limitedLabel(const QString& text, int maxLines) {
  QLabel* label = textLabel(text);
  if (maxLines > 0) label->setMaximumHeight(label->fontMetrics().lineSpacing() * maxLines);
  return label;
}

// The scale multiplies the point size: 10 points at 1.2 become 12, while a scale of 1 changes only
// the weight.
QLabel* headingLabel(const QString& text, double scale) {
  QLabel* label = textLabel(text);
  QFont font = label->font();
  font.setBold(true);
  font.setPointSizeF(font.pointSizeF() * scale);
  label->setFont(font);
  return label;
}

QWidget* warningHeading(const QString& text) {
  auto* heading = new QWidget;
  auto* layout = new QHBoxLayout(heading);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* icon = new QLabel;
  const int size = heading->fontMetrics().height() * 2;
  icon->setPixmap(heading->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(size, size));
  layout->addWidget(icon, 0, Qt::AlignTop);
  layout->addWidget(headingLabel(text, kHeadlineScale), 1);
  return heading;
}

QFrame* separatorLine() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

}  // namespace

AgentWindow::AgentWindow(ContentBinding binding, QWidget* parent)
    : QWidget(parent),
      binding_(std::move(binding)),
      coalescer_([this] { rebuild(); }, this),
      scroll_(new QScrollArea(this)) {
  setWindowTitle(kAppTitle);
  setFixedSize(kWidth, kHeight);
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroll_);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Permanently visible, the bar takes the same width for short and long content, so texts do not
  // wrap anew when the column outgrows the window.
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void AgentWindow::scheduleRebuild() {
  stale_ = true;
  if (isVisible()) coalescer_.request();
}

void AgentWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (stale_) rebuild();
}

void AgentWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The overlay is in no layout, so it has to be given the window's size by hand.
  if (overlay_) overlay_->setGeometry(rect());
}

void AgentWindow::rebuild() {
  // Cleared before the state is read, so that a change reported during the rebuild marks the
  // window stale again.
  stale_ = false;
  const ContentState state = binding_.read();
  setContent(agentContent(state));
  setOverlay(unsupportedOverlay(state));
}

void AgentWindow::setContent(const Rows& rows) {
  if (shownContent_ == rows) return;
  // A change every few seconds must not throw the reader back to the top.
  const int position = scroll_->verticalScrollBar()->value();
  // The scroll area owns its widget and deletes the previous column here, so no pointer to a row's
  // widget may be kept across rebuilds.
  scroll_->setWidget(column(rows, kSpacing, kMargin));
  // Deferred until the new column is laid out, as the bar's range is not known before. The bar
  // clamps the value: position 300 becomes 120 if the new content scrolls only that far.
  QTimer::singleShot(0, scroll_, [this, position] { scroll_->verticalScrollBar()->setValue(position); });
  shownContent_ = rows;
  updatePrinterChoices();
}

void AgentWindow::showPrinterChoices() {
  if (!printerChoices_) printerChoices_ = new PrinterChoiceDialog(binding_, this);
  updatePrinterChoices();
  printerChoices_->show();
  printerChoices_->raise();
}

void AgentWindow::updatePrinterChoices() {
  // After perform() there are no remembered rows until the next rebuild; the dialog then keeps
  // what it has, and setContent() brings it up to date.
  if (!printerChoices_ || !shownContent_) return;
  for (const Row& row : *shownContent_) {
    if (row.kind == Row::Kind::choices) printerChoices_->setChoices(row.choices);
  }
}

void AgentWindow::perform(Action action, bool checked, const QString& subject) {
  if (action == Action::copyLink) copyToClipboard(subject);
  binding_.perform(action, checked, subject);
  // Forgotten even if the state stays the same: a check box the user flipped has already changed
  // on screen, and equal rows would otherwise leave it showing a value the state does not have.
  shownContent_.reset();
  shownOverlay_.reset();
  scheduleRebuild();
}

void AgentWindow::setOverlay(const Rows& rows) {
  if (shownOverlay_ == rows) return;
  shownOverlay_ = rows;
  delete overlay_;
  overlay_ = nullptr;
  // The overlay is a child of the window, not of the scroll area, so its own buttons stay usable
  // while everything beneath takes neither mouse nor keyboard.
  scroll_->setEnabled(rows.isEmpty());
  if (rows.isEmpty()) return;
  overlay_ = new OverlayPanel(this);
  auto* layout = new QVBoxLayout(overlay_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addStretch();
  layout->addWidget(column(rows, kOverlaySpacing, kOverlayMargin));
  layout->addStretch();
  overlay_->setGeometry(rect());
  // A child added to a window already on screen stays hidden until it is shown explicitly.
  overlay_->show();
  overlay_->raise();
}

// Returned without a parent; the caller hands it to the scroll area or a layout, which takes
// ownership.
QWidget* AgentWindow::column(const Rows& rows, int spacing, int margin) {
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setSpacing(spacing);
  layout->setContentsMargins(margin, margin, margin, margin);
  // Texts take the column's full width so they wrap at its edge; controls
  // keep their own width at the leading edge.
  for (const Row& row : rows) {
    const bool control = row.kind == Row::Kind::button || row.kind == Row::Kind::link || row.kind == Row::Kind::choices;
    layout->addWidget(widgetFor(row), 0, control ? Qt::AlignLeft : Qt::Alignment());
  }
  // Takes up spare height, so that a few rows stay together at the top.
  layout->addStretch();
  return column;
}

QWidget* AgentWindow::widgetFor(const Row& row) {
  const Action action = row.action;
  switch (row.kind) {
    case Row::Kind::text: {
      // Only a limit of exactly 1 counts for this kind; with another value the text wraps at full
      // length.
      if (row.maxLines == 1) return new OneLineLabel(row.text, row.toolTip);
      QLabel* label = textLabel(row.text);
      label->setToolTip(row.toolTip);
      return label;
    }
    case Row::Kind::wrappedText:
      return limitedLabel(row.text, row.maxLines);
    case Row::Kind::heading:
      return row.emphasized ? warningHeading(row.text) : headingLabel(row.text, 1);
    case Row::Kind::separator:
      return separatorLine();
    case Row::Kind::button: {
      auto* button = new QPushButton(row.text);
      button->setEnabled(row.enabled);
      button->setDefault(row.emphasized);
      if (action == Action::quit) button->setShortcut(QKeySequence::Quit);
      connect(button, &QPushButton::clicked, this,
              [this, action, subject = row.subject] { perform(action, false, subject); });
      return button;
    }
    case Row::Kind::address: {
      QLabel* label = textLabel(row.text);
      label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
      return label;
    }
    case Row::Kind::toggle: {
      auto* toggle = new QCheckBox(row.text);
      // Set before the signal is connected, or building the row would itself perform the action.
      toggle->setChecked(row.checked);
      connect(toggle, &QCheckBox::toggled, this, [this, action](bool on) { perform(action, on); });
      return toggle;
    }
    case Row::Kind::choices: {
      auto* button = new QPushButton(row.text);
      button->setEnabled(row.enabled);
      connect(button, &QPushButton::clicked, this, [this] { showPrinterChoices(); });
      return button;
    }
    case Row::Kind::link: {
      // The label has to read markup to offer a link, so the row's text is escaped to appear as
      // written. The target is a mere placeholder: activation arrives as a signal and performs the
      // action.
      auto* link = new QLabel(QStringLiteral("<a href=\"#\">%1</a>").arg(row.text.toHtmlEscaped()));
      link->setTextFormat(Qt::RichText);
      link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
      connect(link, &QLabel::linkActivated, this, [this, action] { perform(action, false); });
      return link;
    }
  }
  return nullptr;
}

}  // namespace sendora
