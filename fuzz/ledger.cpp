// The printed-job ledger file's content.
#include "FuzzInput.h"
#include "agent/PrintedJobStore.h"
#include "support/DecodingError.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sendora;
  std::vector<PrintedJobStore::Entry> entries;
  try {
    entries = PrintedJobStore::decode(fuzz::bytes(data, size));
  } catch (const DecodingError&) {
    return 0;
  }
  // A ledger that decodes is written back as one that decodes the same.
  const QByteArray encoded = PrintedJobStore::encode(entries);
  try {
    fuzz::require(PrintedJobStore::decode(encoded) == entries, "a written ledger reads back the same");
  } catch (const DecodingError&) {
    fuzz::require(false, "a written ledger decodes");
  }
  return 0;
}
