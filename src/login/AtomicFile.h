#pragma once

#include <QByteArray>
#include <QString>

namespace sendora {

// Replaces the file at `path` with `content` so that readers see the old or
// the new content, never a mixture; creates its folder when missing. Throws
// std::filesystem::filesystem_error.
void replaceFileAtomically(const QString& path, const QByteArray& content);

}  // namespace sendora
