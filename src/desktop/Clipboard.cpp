/*
 * Writes the text to the clipboard, then a second time to the selection if the platform reports
 * one.
 */
#include "desktop/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace sendora {

void copyToClipboard(const QString& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText(text);
  if (clipboard->supportsSelection()) clipboard->setText(text, QClipboard::Selection);
}

}  // namespace sendora
