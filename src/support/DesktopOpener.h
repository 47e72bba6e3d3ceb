#pragma once

#include <QUrl>
#include <functional>

namespace sendora {

// The injected form in which models open a page or a folder for the user.
using OpenURLFunction = std::function<void(const QUrl&)>;

// Hands `url` to the desktop's opener (xdg-open), which shows a web page in
// the user's browser and a folder in the file manager. Fire and forget: the
// opener runs detached and whether it succeeds is the desktop's business.
// Relative URLs are ignored, so nothing reaches the opener as an option.
void openWithDesktop(const QUrl& url);

}  // namespace sendora
