/*
 * Builds a window-modal dialog whose fixed frame, an explanation and a Close button, is made once,
 * while the boxes between them are redrawn whenever different choices arrive. Toggling a box goes
 * straight through the binding, so closing has nothing to apply or undo.
 */
#include "desktop/PrinterChoiceDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>

namespace sendora {
namespace {

constexpr auto kTitle = "Choose printers";
constexpr auto kExplanation = "Sendora prints only on the printers checked here.";

}  // namespace

PrinterChoiceDialog::PrinterChoiceDialog(ContentBinding binding, QWidget* parent)
    : QDialog(parent), binding_(std::move(binding)), boxes_(new QVBoxLayout) {
  setWindowTitle(kTitle);
  // Over the window it belongs to, which shows what the boxes change.
  setWindowModality(Qt::WindowModal);
  auto* layout = new QVBoxLayout(this);
  auto* explanation = new QLabel(kExplanation);
  explanation->setWordWrap(true);
  layout->addWidget(explanation);
  layout->addLayout(boxes_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

void PrinterChoiceDialog::setChoices(const std::vector<Row>& choices) {
  if (shown_ == choices) return;
  // takeAt() passes the item to the caller, and deleting a layout item leaves its widget alive, so
  // both are deleted.
  while (QLayoutItem* item = boxes_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const Row& choice : choices) {
    // An ampersand in a printer's name is part of the name, not a shortcut.
    auto* box = new QCheckBox(QString(choice.text).replace(u'&', QStringLiteral("&&")));
    // Set before toggled is connected below, so that drawing an already checked choice does not
    // perform its action.
    box->setChecked(choice.checked);
    box->setEnabled(choice.enabled);
    const Action action = choice.action;
    const QString subject = choice.subject;
    connect(box, &QCheckBox::toggled, this,
            [this, action, subject](bool on) { binding_.perform(action, on, subject); });
    boxes_->addWidget(box);
  }
  shown_ = choices;
}

}  // namespace sendora
