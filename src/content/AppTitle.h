#pragma once

namespace sendora {

// The name the agent shows itself under: the window's title and the tray
// icon's tooltip.
inline constexpr auto kAppTitle = "Sendora";

}  // namespace sendora
