#pragma once

#include <QCoreApplication>
#include <QtPlugin>
#include <memory>

#include "content/ContentHost.h"

namespace sendora {

// The tray and the window, loaded at run time from the desktop plugin, so
// that a headless agent, a control command and `printers` never load the
// desktop's libraries.
class DesktopFrontEnd {
 public:
  virtual ~DesktopFrontEnd() = default;

  // The application object the tray and the window need. Made before
  // anything else of Qt, and destroyed last.
  virtual std::unique_ptr<QCoreApplication> application(int& argc, char** argv) = 0;
  // The tray icon with the content as its menu, and the window on request.
  // Goes before `host`.
  virtual std::unique_ptr<FrontEnd> frontEnd(ContentHost& host) = 0;
};

}  // namespace sendora

#define SendoraDesktopFrontEnd_iid "com.orvane.sendora.agent.DesktopFrontEnd/1"
Q_DECLARE_INTERFACE(sendora::DesktopFrontEnd, SendoraDesktopFrontEnd_iid)
