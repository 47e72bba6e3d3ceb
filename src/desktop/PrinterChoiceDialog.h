#pragma once

#include <QDialog>
#include <QVBoxLayout>
#include <optional>
#include <vector>

#include "content/ContentBinding.h"

namespace sendora {

// The printers to share, a check box each, as the content's group of
// choices lists them. A box hands its change to the models at once; the
// dialog only closes.
class PrinterChoiceDialog : public QDialog {
 public:
  explicit PrinterChoiceDialog(ContentBinding binding, QWidget* parent = nullptr);

  // Draws `choices`, unless they are the ones already shown.
  void setChoices(const std::vector<Row>& choices);

 private:
  ContentBinding binding_;
  QVBoxLayout* boxes_;
  std::optional<std::vector<Row>> shown_;
};

}  // namespace sendora
