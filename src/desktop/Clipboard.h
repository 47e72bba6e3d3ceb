#pragma once

#include <QString>

namespace sendora {

// Puts `text` on the desktop's clipboard, and on the selection where the
// desktop has one, so that it pastes with a middle click too.
void copyToClipboard(const QString& text);

}  // namespace sendora
