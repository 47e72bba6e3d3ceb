#include "printing/CupsConnection.h"

namespace sendora {
namespace {

constexpr int kBlocking = 1;
constexpr auto kRootResource = "/";

}  // namespace

CupsConnection::CupsConnection(std::chrono::milliseconds limit)
    : http_(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), kBlocking,
                         static_cast<int>(limit.count()), nullptr)) {
  // Without a callback, a wait that runs out ends the request with ETIMEDOUT.
  if (http_) httpSetTimeout(http_.get(), std::chrono::duration<double>(limit).count(), nullptr, nullptr);
}

CupsConnection::Message CupsConnection::perform(ipp_t* request) const {
  if (!http_) {
    ippDelete(request);
    return nullptr;
  }
  // cupsDoRequest takes the request and frees it.
  Message response(cupsDoRequest(http_.get(), request, kRootResource));
  if (response && ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING) response.reset();
  return response;
}

CupsConnection::Destinations CupsConnection::destinations() const {
  // Without a connection libcups would make one of its own, without our limits.
  if (!http_) return Destinations(nullptr, DestinationsDeleter{});
  cups_dest_t* found = nullptr;
  const int count = cupsGetDests2(http_.get(), &found);
  return Destinations(found, DestinationsDeleter{count});
}

}  // namespace sendora
