/*
 * Checks that outcomeOf turns a task, a function that starts one, or a plain call into an Outcome
 * that holds either the value or the exception. The helpers fail at three points: after
 * suspending, inside the coroutine before it suspends, and before any task exists. value() throws
 * the failure again, while failure() hands it over to be matched by type.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QTimer>
#include <stdexcept>

#include "Await.h"
#include "support/Cancelled.h"
#include "support/Completion.h"
#include "support/ErrorMatching.h"
#include "support/Outcome.h"

using namespace sendora;
using sendora::testing::await;

namespace {

// Resumes on a later turn of the event loop with `value`, or fails there with `failure`.
QCoro::Task<int> later(int value, std::exception_ptr failure = nullptr) {
  const Completion<int> answer;
  // The lambda's copy of answer completes the one awaited below, and the timer can fire only once
  // the event loop turns, after co_await has suspended.
  QTimer::singleShot(0, QCoreApplication::instance(), [=] { failure ? answer.fail(failure) : answer.succeed(value); });
  const int answered = co_await answer;
  co_return answered;
}

QCoro::Task<int> failsAtOnce() {
  // The co_return below is never reached, but it makes this a coroutine: the throw ends up in the
  // task, not in the caller.
  throw std::runtime_error("at once");
  co_return 0;
}

// Throws before it has a task to return, as a function that checks its
// arguments first may.
QCoro::Task<int> refusesToStart(bool refuses) {
  if (refuses) throw std::invalid_argument("refused");
  return later(3);
}

}  // namespace

TEST(Outcome, OfATaskIsItsValueOrWhatItThrewWhereverItThrewIt) {
  const Outcome<int> value = await(outcomeOf(later(7)));
  EXPECT_FALSE(value.failed());
  EXPECT_EQ(value.value(), 7);

  const Outcome<int> suspended = await(outcomeOf(later(0, std::make_exception_ptr(Cancelled()))));
  EXPECT_TRUE(holds<Cancelled>(suspended.failure()));
  EXPECT_THROW(suspended.value(), Cancelled);

  const Outcome<int> atOnce = await(outcomeOf(failsAtOnce()));
  EXPECT_TRUE(holds<std::runtime_error>(atOnce.failure()));
}

TEST(Outcome, OfAStartIsAlsoAFailureThrownBeforeTheTaskExists) {
  // Passed as a function and not as a task, so that the call happens inside outcomeOf, where its
  // throw can be caught.
  const Outcome<int> started = await(outcomeOf([] { return refusesToStart(false); }));
  EXPECT_EQ(started.value(), 3);
  const Outcome<int> refused = await(outcomeOf([] { return refusesToStart(true); }));
  EXPECT_TRUE(holds<std::invalid_argument>(refused.failure()));
}

TEST(Outcome, OfACallIsItsValueOrWhatItThrew) {
  EXPECT_EQ(outcomeOf([] { return 5; }).value(), 5);
  const Outcome<> failed = outcomeOf([] { throw std::runtime_error("no"); });
  EXPECT_TRUE(holds<std::runtime_error>(failed.failure()));
  EXPECT_THROW(failed.value(), std::runtime_error);
  EXPECT_FALSE(outcomeOf([] {}).failed());
}
