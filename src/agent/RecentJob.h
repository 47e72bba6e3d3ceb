#pragma once

#include <QString>
#include <QtGlobal>

namespace sendora {

// One row of the recent-jobs list.
struct RecentJob {
  qint64 id = 0;
  QString title;
  QString state;

  bool operator==(const RecentJob&) const = default;
};

}  // namespace sendora
