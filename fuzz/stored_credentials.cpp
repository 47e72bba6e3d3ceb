// The Secret Service item's data, as the credential store decodes it.
#include "FuzzInput.h"
#include "credentials/DeviceCredentials.h"
#include "support/DecodingError.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sendora;
  try {
    const DeviceCredentials credentials = DeviceCredentials::fromStoredForm(fuzz::bytes(data, size));
    fuzz::require(DeviceCredentials::fromStoredForm(credentials.toStoredForm()) == credentials,
                  "stored credentials read back as they were");
  } catch (const DecodingError&) {
  }
  return 0;
}
