#pragma once

#include <QByteArray>
#include <QTemporaryDir>

namespace sendora {

// A desktop whose opener runs but shows nothing: an xdg-open first on PATH
// that exits with `status`, as xdg-open does when no tool takes the address
// (3) or the tool fails (4). PATH is as it was once this goes.
class FailingOpener {
 public:
  explicit FailingOpener(int status);
  ~FailingOpener();
  FailingOpener(const FailingOpener&) = delete;
  FailingOpener& operator=(const FailingOpener&) = delete;

 private:
  QTemporaryDir folder_;
  QByteArray savedPath_;
};

}  // namespace sendora
