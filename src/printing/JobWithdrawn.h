#pragma once

#include "support/Cancelled.h"

namespace sendora {

// Following was cancelled and the job is confirmed gone: CUPS accepted the
// cancellation and the job has left the queue, so nothing of it will print.
// Still a Cancelled to everyone who only asks whether the task was stopped.
class JobWithdrawn : public Cancelled {};

}  // namespace sendora
