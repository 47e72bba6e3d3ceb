#pragma once

#include <QString>
#include <QUrl>
#include <functional>

namespace floors {

// What the agent does from its start to its first upload, with nothing of
// ours: a Secret Service lookup (libsecret, on the event loop) while the four
// status commands run one after another, the print system asked for its
// printers (libcups), then one request over HTTPS to `origin` with the
// authority of `authorityPem` (any answer will do: the point is a verified
// TLS session). Calls `done` with false when no answer came.
void runStartUpWork(const QUrl& origin, const QString& authorityPem, std::function<void(bool answered)> done);

// The four status commands, each awaited on the event loop, then `done`.
void runStatusCommands(std::function<void()> done);

// Prints the libraries this process has mapped, one path a line, sorted:
// the benchmark sets them beside the agent's, so that a floor that loads
// less than the agent shows.
void printMappedLibraries(const QString& file);

}  // namespace floors
