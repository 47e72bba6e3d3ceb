#pragma once

#include <cups/cups.h>

#include <QString>
#include <memory>

namespace sendora::harness {

struct IppMessageDeleter {
  void operator()(ipp_t* message) const { ippDelete(message); }
};
using IppMessage = std::unique_ptr<ipp_t, IppMessageDeleter>;

// A response of the print system rebuilt from a fixture of what it once
// answered, one attribute a line as ipptool prints them:
// "job-state (enum) = processing-stopped", "job-state-reasons (keyword) =
// a,b". Keywords are split at commas; text, integer and enum values are one
// value each. Lines it cannot read are left out.
IppMessage ippRecordFromFixture(const QString& path);

}  // namespace sendora::harness
