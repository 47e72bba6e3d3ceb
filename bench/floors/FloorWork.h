#pragma once

#include <QString>
#include <QUrl>
#include <functional>

namespace floors {

// What the agent does from its start to its first upload, with nothing of
// ours: a Secret Service lookup (libsecret, on the event loop) while the four
// status commands run one after another, the print system asked for its
// printers (libcups), then one upload over HTTPS to `origin` with the
// authority of `authorityPem`. Calls `done` once the upload has gone out over
// a verified TLS session, with false when it could not.
void runStartUpWork(const QUrl& origin, const QString& authorityPem, std::function<void(bool sent)> done);

// The four status commands, each awaited on the event loop, then `done`.
void runStatusCommands(std::function<void()> done);

// Prints the libraries this process has mapped, one path a line, sorted:
// the benchmark sets them beside the agent's, so that a floor that loads
// less than the agent shows.
void printMappedLibraries(const QString& file);

}  // namespace floors
