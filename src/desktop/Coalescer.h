#pragma once

#include <QObject>
#include <functional>

namespace sendora {

// Runs its work once on the next turn of the event loop however often it was
// asked before then: a burst of model changes costs one rebuild. Work asked
// for after the coalescer is gone is dropped with it.
class Coalescer : public QObject {
 public:
  explicit Coalescer(std::function<void()> work, QObject* parent = nullptr);

  void request();

 private:
  std::function<void()> work_;
  bool pending_ = false;
};

}  // namespace sendora
