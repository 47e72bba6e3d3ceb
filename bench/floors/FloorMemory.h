/*
 * Reports this process's memory by scanning the kernel's status text line by line; stol reads the
 * number and stops before "kB", and an absent field prints as 0.
 */
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

namespace floors {

// Prints "RESIDENT_KIB ANONYMOUS_KIB" of this process, from /proc/self/status.
inline void printMemory() {
  std::ifstream status("/proc/self/status");
  long resident = 0, anonymous = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) resident = std::stol(line.substr(6));
    if (line.rfind("RssAnon:", 0) == 0) anonymous = std::stol(line.substr(8));
  }
  std::printf("%ld %ld\n", resident, anonymous);
  std::fflush(stdout);
}

}  // namespace floors
