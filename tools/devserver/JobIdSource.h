#pragma once

#include <QtGlobal>
#include <functional>
#include <optional>
#include <string>

namespace devserver {

// Job ids that never repeat for one origin, across restarts too: an agent
// remembers the ids it has printed and would answer a reused one "Already
// printed" without printing it. Used under the service state's lock.
class JobIdSource {
 public:
  // With `stateFile`, the last id issued is kept there and counting goes on
  // from it (from 1 when the file does not exist yet); without, ids start
  // from `clock`, in milliseconds since the Unix epoch, so that a restart
  // begins past every id of the run before (a run gives out fewer ids than
  // it lasts milliseconds). Throws std::runtime_error for a state file that
  // cannot be read.
  explicit JobIdSource(std::optional<std::string> stateFile, std::function<qint64()> clock = systemMilliseconds);

  static qint64 systemMilliseconds();

  // Throws std::runtime_error when the state file cannot be written.
  qint64 next();

 private:
  std::optional<std::string> stateFile_;
  qint64 next_;
};

}  // namespace devserver
