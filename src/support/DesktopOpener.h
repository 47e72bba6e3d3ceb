#pragma once

#include <QString>
#include <QUrl>
#include <functional>

namespace sendora {

// The injected form in which models open a page or a folder for the user;
// false when nothing could be asked to open it.
using OpenURLFunction = std::function<bool(const QUrl&)>;
// The same, told later when what was started could not show the page.
using WatchedOpenFunction = std::function<bool(const QUrl&, std::function<void()> failed)>;

// Hands `url` to the desktop's opener (xdg-open), which shows a web page in
// the user's browser and a folder in the file manager; false when it could
// not be started at all (a server without xdg-utils). Relative URLs are
// refused, so nothing reaches the opener as an option.
bool openWithDesktop(const QUrl& url);
// The same, waiting on the event loop for the opener's end: `failed` runs
// when it ends badly, as xdg-open does when no tool takes the address (3)
// or the tool fails (4). An opener still running when the application ends
// is stopped and reaped with it; what it started lives on.
bool openWithDesktopWatched(const QUrl& url, std::function<void()> failed);

// The text the opener is given for `url`, fully percent-encoded. Whatever
// shows or copies an address shows this too: decoded, a character hidden in
// the address (a right-to-left override) would make it read as another.
QString openedForm(const QUrl& url);

}  // namespace sendora
