// The user's defaults file.
#include "FuzzInput.h"
#include "login/UserDefaults.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sendora;
  const QJsonObject values = UserDefaults::decode(fuzz::bytes(data, size));
  // What a write puts in the file reads back as the same values.
  fuzz::require(UserDefaults::decode(UserDefaults::encode(values)) == values, "written defaults read back the same");
  return 0;
}
