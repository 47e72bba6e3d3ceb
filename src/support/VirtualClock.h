#pragma once

#include <cstdint>
#include <vector>

#include "support/Clock.h"
#include "support/Completion.h"

namespace sendora {

// A clock for tests: time moves only when the test advances it, so a
// 30-minute limit runs in milliseconds and in a fixed order.
class VirtualClock : public Clock {
 public:
  explicit VirtualClock(double start = 0);

  double now() const override;
  QCoro::Task<void> sleep(double seconds, std::stop_token token) override;

  // Moves time forward by `seconds`. Every sleeper whose deadline falls
  // within is woken in deadline order (ties in the order they fell asleep),
  // each with the clock reading its deadline, and the event loop runs after
  // each wake so that whatever it starts, new sleeps included, takes its turn.
  void advance(double seconds);
  // Sleepers not yet woken.
  std::size_t sleeperCount() const;

 private:
  struct Sleeper {
    double deadline;
    std::uint64_t id;
    Completion<> wake;
  };

  void remove(std::uint64_t id);
  static void runEventLoop();

  double now_;
  std::uint64_t nextId_ = 0;
  std::vector<Sleeper> sleepers_;
};

}  // namespace sendora
