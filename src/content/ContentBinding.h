#pragma once

#include <functional>

#include "content/AgentContent.h"

namespace sendora {

// What a renderer draws from and whom it tells when a control is used.
struct ContentBinding {
  // The models' current values; read again for every rebuild.
  std::function<ContentState()> read;
  // `checked` is the new value of a toggle, `subject` what a choice is
  // about; other controls ignore them.
  std::function<void(Action action, bool checked, const QString& subject)> perform;
};

}  // namespace sendora
