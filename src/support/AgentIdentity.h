#pragma once

namespace sendora {

// The agent's identifier: the Secret Service item's service, the icon name, and the folder
// name of its files below the data and temporary directories.
inline constexpr auto kAgentIdentifier = "com.orvane.sendora.agent";

}  // namespace sendora
