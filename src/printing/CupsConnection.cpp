#include "printing/CupsConnection.h"

namespace sendora {
namespace {

constexpr int kBlocking = 1;

}  // namespace

CupsConnection::CupsConnection(std::chrono::milliseconds limit)
    : http_(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), kBlocking,
                         static_cast<int>(limit.count()), nullptr)) {
  // Without a callback, a wait that runs out ends the request with ETIMEDOUT.
  if (http_) httpSetTimeout(http_.get(), std::chrono::duration<double>(limit).count(), nullptr, nullptr);
}

ipp_t* CupsConnection::perform(ipp_t* request, const char* resource) const {
  if (!http_) {
    ippDelete(request);
    return nullptr;
  }
  return cupsDoRequest(http_.get(), request, resource);
}

}  // namespace sendora
