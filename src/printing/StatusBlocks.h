#pragma once

#include <QStringView>
#include <string>

#include "printing/DestinationRecord.h"
#include "printing/Destinations.h"

namespace sendora::printerparsing {

// Walks the long status output (lpstat -l -p) line by line, block by block,
// into the destinations it names. Each block begins with a header; only the
// first non-empty line after it can be the printer's free-text status line.
// A block is its queue's own: lpstat prints a description and a location as
// they stand, line breaks and all, so none of their lines may start a block,
// and a second header for a queue already read is somebody's text, not CUPS's.
class StatusBlocks {
 public:
  // `records` (which must outlive this) tell how many lines each description spans.
  StatusBlocks(Destinations& destinations, const DestinationRecords& records)
      : destinations_(destinations), records_(records) {}

  void read(QStringView line);

 private:
  void readHeader(QStringView line);
  void readDescription(QStringView trimmedLine);
  // Whether `line` is one of a description's or a location's own lines after its first.
  bool continuesFreeText(QStringView line);
  void readStatus(QStringView trimmedLine, bool problem);

  Destinations& destinations_;
  const DestinationRecords& records_;
  // Null while the block is of no listed destination.
  Destination* current_ = nullptr;
  bool statusExpected_ = false;
  // The description's lines still to come, where the print system's record
  // tells them; else the description lasts until the next field line of
  // lpstat's, led by a tab and labelled (its alerts always follow).
  qsizetype descriptionLinesLeft_ = 0;
  bool freeTextUntilField_ = false;
  // The header's rest, its storage kept from one header to the next.
  std::u16string rest_;
};

}  // namespace sendora::printerparsing
