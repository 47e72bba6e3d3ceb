#pragma once

#include <chrono>
#include <functional>

#include "printing/PrinterService.h"

namespace sendora::harness {

// The agent's printing through the tests' print system, paced for tests:
// polls a tenth of a second apart instead of three, and the clock of its
// time limit and its reports ten times as fast, so that the 30 seconds
// between two reports pass in three.
PrinterService quickPrinting();

// Runs the event loop until `holds` (asked every few hundredths of a
// second) comes true or `limit` passes; whether it came true.
bool runUntil(const std::function<bool()>& holds, std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace sendora::harness
