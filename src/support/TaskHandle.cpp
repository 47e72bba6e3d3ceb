#include "support/TaskHandle.h"

#include <vector>

#include "support/Completion.h"

namespace sendora {

struct TaskHandle::State {
  std::stop_source source;
  bool finished = false;
  std::vector<Completion<>> waiters;
};

TaskHandle TaskHandle::spawn(Body body) {
  TaskHandle handle;
  handle.state_ = std::make_shared<State>();
  // The Task object is dropped at once; its coroutine keeps running to its
  // end and frees itself, while the handle's state tells who waits.
  run(handle.state_, std::move(body));
  return handle;
}

QCoro::Task<void> TaskHandle::run(std::shared_ptr<State> state, Body body) {
  try {
    co_await body(state->source.get_token());
  } catch (...) {
    // Ending is all the owner asked for; errors are the body's to handle.
  }
  state->finished = true;
  for (const auto& waiter : state->waiters) waiter.succeed();
  state->waiters.clear();
}

void TaskHandle::cancel() const {
  if (state_) state_->source.request_stop();
}

bool TaskHandle::isFinished() const { return !state_ || state_->finished; }

QCoro::Task<void> TaskHandle::finished() const {
  if (isFinished()) co_return;
  const auto state = state_;
  Completion<> done;
  state->waiters.push_back(done);
  co_await done;
}

}  // namespace sendora
