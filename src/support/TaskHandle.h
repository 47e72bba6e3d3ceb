#pragma once

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <stop_token>

namespace sendora {

// Owns one spawned coroutine: its stop source and the news of its end.
// Copies refer to the same task. A default-constructed handle stands for a
// task that has already finished.
class TaskHandle {
 public:
  using Body = std::function<QCoro::Task<void>(std::stop_token)>;

  TaskHandle() = default;

  // Starts `body` at once on the event loop with a token this handle owns.
  // Whatever the body throws ends the task; the owner handles its own errors.
  static TaskHandle spawn(Body body);

  // Asks the task to stop; does not wait.
  void cancel() const;
  bool isFinished() const;
  // Resumes once the task has ended (at once if it already has); never throws.
  QCoro::Task<void> finished() const;

 private:
  struct State;
  static QCoro::Task<void> run(std::shared_ptr<State> state, Body body);

  std::shared_ptr<State> state_;
};

}  // namespace sendora
