#pragma once

#include <QString>
#include <QUrl>
#include <functional>

namespace sendora {

// The injected form in which models open a page or a folder for the user;
// false when nothing could be asked to open it.
using OpenURLFunction = std::function<bool(const QUrl&)>;

// Hands `url` to the desktop's opener (xdg-open), which shows a web page in
// the user's browser and a folder in the file manager. The opener runs
// detached and what it does then is the desktop's business; false when it
// could not be started at all (a server without xdg-utils). Relative URLs
// are refused, so nothing reaches the opener as an option.
bool openWithDesktop(const QUrl& url);

// The text the opener is given for `url`, fully percent-encoded. Whatever
// shows or copies an address shows this too: decoded, a character hidden in
// the address (a right-to-left override) would make it read as another.
QString openedForm(const QUrl& url);

}  // namespace sendora
