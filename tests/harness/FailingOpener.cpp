#include "harness/FailingOpener.h"

#include <QFile>

namespace sendora {

FailingOpener::FailingOpener(int status) : savedPath_(qgetenv("PATH")) {
  QFile script(folder_.filePath("xdg-open"));
  script.open(QIODevice::WriteOnly);
  script.write(QByteArray("#!/bin/sh\nexit ") + QByteArray::number(status) + '\n');
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
  qputenv("PATH", QFile::encodeName(folder_.path()) + ':' + savedPath_);
}

FailingOpener::~FailingOpener() { qputenv("PATH", savedPath_); }

}  // namespace sendora
