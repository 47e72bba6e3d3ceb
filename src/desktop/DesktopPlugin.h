#pragma once

#include <QObject>

#include "content/DesktopFrontEnd.h"

namespace sendora {

// What the desktop plugin hands to the agent that loads it.
class DesktopPlugin : public QObject, public DesktopFrontEnd {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID SendoraDesktopFrontEnd_iid)
  Q_INTERFACES(sendora::DesktopFrontEnd)

 public:
  std::unique_ptr<QCoreApplication> application(int& argc, char** argv) override;
  std::unique_ptr<FrontEnd> frontEnd(ContentHost& host) override;
};

}  // namespace sendora
