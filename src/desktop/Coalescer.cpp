/*
 * Queues one call of the work and ignores further requests until it runs.
 */
#include "desktop/Coalescer.h"

#include <QMetaObject>

namespace sendora {

Coalescer::Coalescer(std::function<void()> work, QObject* parent) : QObject(parent), work_(std::move(work)) {}

void Coalescer::request() {
  if (pending_) return;
  pending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the work runs, so a request made by the work itself queues another turn.
        pending_ = false;
        work_();
      },
      Qt::QueuedConnection);
}

}  // namespace sendora
