#pragma once

#include <functional>

#include "content/AgentContent.h"

namespace sendora {

// What a renderer draws from and whom it tells when a control is used.
struct ContentBinding {
  // The models' current values; read again for every rebuild.
  std::function<ContentState()> read;
  // `checked` is the new value of a toggle; other controls ignore it.
  std::function<void(Action action, bool checked)> perform;
};

}  // namespace sendora
