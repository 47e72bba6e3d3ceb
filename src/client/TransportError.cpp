/*
 * Keeps the description in std::runtime_error for what(), with Qt's code beside it.
 */
#include "client/TransportError.h"

namespace sendora {

TransportError::TransportError(QNetworkReply::NetworkError code, const std::string& description)
    : std::runtime_error(description), code_(code) {}

}  // namespace sendora
