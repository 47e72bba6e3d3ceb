#pragma once

#include <QStringView>
#include <string>

#include "printing/Destinations.h"

namespace sendora::printerparsing {

// Walks the long status output (lpstat -l -p) line by line, block by block,
// into the destinations it names. Each block begins with a header; only the
// first non-empty line after it can be the printer's free-text status line.
class StatusBlocks {
 public:
  explicit StatusBlocks(Destinations& destinations) : destinations_(destinations) {}

  void read(QStringView line);

 private:
  void readHeader(QStringView line);
  void readStatus(QStringView trimmedLine, bool problem);

  Destinations& destinations_;
  // Null while the block is of no listed destination.
  Destination* current_ = nullptr;
  bool statusExpected_ = false;
  // The header's rest, its storage kept from one header to the next.
  std::u16string rest_;
};

}  // namespace sendora::printerparsing
