#pragma once

#include <QString>

namespace sendora {

// What a computer is called when the system gives it no name.
inline constexpr auto kFallbackComputerName = "Linux computer";
// Where systemd keeps the name the user gave the computer.
inline constexpr auto kMachineInfoFile = "/etc/machine-info";

// The name the user gave this computer (PRETTY_HOSTNAME in `machineInfo`),
// else its host name, else "Linux computer". Read anew at each call: the user may
// rename the computer while the agent runs.
QString computerName(const QString& machineInfo = kMachineInfoFile);

}  // namespace sendora
