#include "devserver/JobIdSource.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace devserver {
namespace {

constexpr auto kUnreadable = "cannot read the job id file ";
constexpr auto kUnwritable = "cannot write the job id file ";
constexpr auto kTemporarySuffix = ".new";

// The id after the one the file holds; 1 when there is no file.
qint64 continuedFrom(const std::string& file) {
  std::ifstream input(file);
  if (!input.is_open()) return 1;
  qint64 last = 0;
  if (!(input >> last) || last < 0) throw std::runtime_error(kUnreadable + file);
  return last + 1;
}

// Replaced whole, so that a crash never leaves a file that reads as an older id.
void keep(const std::string& file, qint64 id) {
  const std::string temporary = file + kTemporarySuffix;
  {
    std::ofstream output(temporary, std::ios::trunc);
    output << id << '\n';
    if (!output.flush()) throw std::runtime_error(kUnwritable + file);
  }
  if (std::rename(temporary.c_str(), file.c_str()) != 0) throw std::runtime_error(kUnwritable + file);
}

}  // namespace

JobIdSource::JobIdSource(std::optional<std::string> stateFile, std::function<qint64()> clock)
    : stateFile_(std::move(stateFile)), next_(stateFile_ ? continuedFrom(*stateFile_) : clock()) {}

qint64 JobIdSource::systemMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

qint64 JobIdSource::next() {
  if (stateFile_) keep(*stateFile_, next_);
  return next_++;
}

}  // namespace devserver
