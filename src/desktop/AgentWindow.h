#pragma once

#include <QPointer>
#include <QScrollArea>
#include <QWidget>
#include <optional>

#include "content/ContentBinding.h"
#include "desktop/Coalescer.h"
#include "desktop/PrinterChoiceDialog.h"

namespace sendora {

// The agent's window: the content in a scrolling column, and, while the
// running version is no longer supported, an overlay that covers it and
// leaves the content beneath unusable. Closing it only hides it.
class AgentWindow : public QWidget {
 public:
  static constexpr int kWidth = 360;
  static constexpr int kHeight = 420;
  static constexpr int kMargin = 16;
  static constexpr int kSpacing = 10;
  static constexpr int kOverlayMargin = 24;
  static constexpr int kOverlaySpacing = 16;

  explicit AgentWindow(ContentBinding binding, QWidget* parent = nullptr);

  // Rebuilds on the next event-loop turn; while the window is hidden the
  // change waits until it is shown again.
  void scheduleRebuild();
  // Rebuilds now what changed since the last build.
  void rebuild();
  // As tall as the content needs, no shorter than the first size and no
  // taller than `available` leaves beside the desktop's title bar.
  void fitTo(const QRect& available);

  // The overlay, while one is shown.
  QWidget* overlay() const { return overlay_; }
  // The printers to share, once opened.
  PrinterChoiceDialog* printerChoices() const { return printerChoices_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* column(const Rows& rows, int spacing, int margin);
  QWidget* widgetFor(const Row& row);
  void setContent(const Rows& rows);
  // Hands a control's use to the models, then draws what they hold: a check
  // box flips itself, and a model that refused the change may announce nothing.
  void perform(Action action, bool checked, const QString& subject = {});
  void setOverlay(const Rows& rows);
  void showPrinterChoices();
  // The choices of the content shown, to the dialog while it is open.
  void updatePrinterChoices();

  ContentBinding binding_;
  Coalescer coalescer_;
  QScrollArea* scroll_;
  QWidget* overlay_ = nullptr;
  QPointer<PrinterChoiceDialog> printerChoices_;
  bool stale_ = true;
  std::optional<Rows> shownContent_;
  std::optional<Rows> shownOverlay_;
};

}  // namespace sendora
